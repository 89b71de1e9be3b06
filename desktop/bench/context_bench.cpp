// The built-in context's costs at start-up and per request: building the context once, answering
// a local page request (decompressed anew each time) and one command permission check.

#include <benchmark/benchmark.h>

#include "context/app_context.h"
#include "context/asset_table.h"

namespace {

void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(build_app_context(built_in_asset_table()));
}
BENCHMARK(BM_BuildAppContext);

void BM_ServePageScript(benchmark::State& state) {
  const auto table = built_in_asset_table();
  for (auto _ : state) {
    benchmark::DoNotOptimize(platform::serve_local_request(table, "lumivale://localhost/i18n.js"));
  }
}
BENCHMARK(BM_ServePageScript);

void BM_CheckCommand(benchmark::State& state) {
  const auto context = build_app_context(built_in_asset_table());
  const platform::CommandCaller caller{"settings", "settings", platform::OriginKind::Local,
                                       "lumivale://localhost/settings.html"};
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        platform::is_command_allowed(context.permissions, "plugin:window|start_dragging", caller));
  }
}
BENCHMARK(BM_CheckCommand);

}  // namespace

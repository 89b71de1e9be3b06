// Parsing the addresses and URLs the program handles most: server addresses, the dashboard URL,
// joining a reference to the server, and computing an origin.

#include <benchmark/benchmark.h>

#include <string_view>

#include "platform/url/url.h"

namespace {

using platform::Url;

// Each iteration parses the text from scratch, so building and destroying the result both count
// towards the time. DoNotOptimize keeps the compiler from dropping a parse whose result nobody
// reads.
void parse_input(benchmark::State& state, std::string_view input) {
  for (auto _ : state) {
    auto url = Url::parse(input);
    benchmark::DoNotOptimize(url);
  }
}

BENCHMARK_CAPTURE(parse_input, ipv4_server, std::string_view("http://192.168.1.20:8123"));
BENCHMARK_CAPTURE(parse_input, domain_server, std::string_view("https://homeassistant.local:8123"));
BENCHMARK_CAPTURE(parse_input, ipv6_server, std::string_view("http://[fe80::1]:8123"));
BENCHMARK_CAPTURE(parse_input, dashboard,
                  std::string_view("https://ha.example.org/lumivale?app=1"));
// The literal is split after \xBC because a hex escape takes every hex digit that follows it, and
// the "c" of "cher" is one.
BENCHMARK_CAPTURE(parse_input, unicode_domain,
                  std::string_view("https://b\xC3\xBC"
                                   "cher.example:8123/"));

// The server is parsed once outside the loop, so only the join with the reference is timed.
void join_dashboard_reference(benchmark::State& state) {
  const Url server = *Url::parse("http://192.168.1.20:8123/");
  for (auto _ : state) {
    auto url = Url::parse("/lumivale?app=1", server);
    benchmark::DoNotOptimize(url);
  }
}
BENCHMARK(join_dashboard_reference);

// Only the origin's text is timed. Path, query and fragment are not part of an origin, and 8443 is
// not the https default, so the port stays in it.
void origin_text(benchmark::State& state) {
  const Url target = *Url::parse("https://ha.example.org:8443/config/areas?x=1#top");
  for (auto _ : state) {
    auto text = target.origin().serialize();
    benchmark::DoNotOptimize(text);
  }
}
BENCHMARK(origin_text);

}  // namespace

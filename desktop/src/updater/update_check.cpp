/*
 * Runs one update check from the question to the answer. It first looks in the shared Pending
 * state; with nothing there it asks the service, downloads the offered archive and keeps it there
 * for the install. Both network calls go to the blocking pool and are awaited, so the coroutine
 * blocks no thread of its own meanwhile. Pending is touched only under its lock, which is never
 * held across an await. A failed step is printed and becomes Failed, which the command turns into
 * its JSON answer.
 */
#include "updater/update_check.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "platform/base/diagnostics.h"
#include "platform/updater/updater.h"
#include "tray_menu.h"
#include "updater/pending.h"

namespace updater {
namespace {

using platform::UpdateDescription;

// Returns a copy of the version, made under the lock, because an install may empty Pending as soon
// as the lock is released.
std::optional<std::string> waiting_version(const platform::AppHandle& app) {
  auto& pending = app.state<Pending>();
  std::lock_guard guard(pending.lock);
  if (!pending.update) return std::nullopt;
  return pending.update->update.version_text;
}

void keep_pending(const platform::AppHandle& app, PendingUpdate update) {
  auto& pending = app.state<Pending>();
  std::lock_guard guard(pending.lock);
  pending.update = std::move(update);
}

// The network waits, run on the runtime's blocking pool.
platform::Result<std::optional<UpdateDescription>> ask_service(const platform::Updater& updater) {
  return updater.check();
}

platform::Result<std::vector<std::uint8_t>> fetch_archive(const platform::Updater& updater,
                                                          const UpdateDescription& update) {
  return updater.download(update);
}

// A blocking call that could not run counts as the call's own failure.
template <class T>
platform::Result<T> flatten(platform::Result<platform::Result<T>> outcome) {
  // The outer failure belongs to another Result type, so its error is wrapped anew; the inner
  // result passes through whole.
  if (!outcome) return platform::failure(std::move(outcome).error());
  return *std::move(outcome);
}

UpdateStatus check_failed(const std::string& error) {
  platform::write_diagnostic("[lumivale] update check failed: " + error);
  return Failed{};
}

UpdateStatus keep_download(const platform::AppHandle& app, UpdateDescription update,
                           platform::Result<std::vector<std::uint8_t>> bytes) {
  if (!bytes) {
    platform::write_diagnostic("[lumivale] update download failed: " + bytes.error());
    return Failed{};
  }
  // Copied before the description is moved away below; the log, the tray entry and the answer
  // still need it.
  const std::string version = update.version_text;
  platform::write_diagnostic("[lumivale] update " + version + " downloaded");
  // Kept before the tray entry appears, since an install that finds nothing waiting does nothing.
  keep_pending(app, PendingUpdate{std::move(update), *std::move(bytes)});
  add_update_item(app, version);
  return Ready{version};
}

// The check once no update waits; every outcome goes through one co_return.
platform::Task<UpdateStatus> check_service(platform::AppHandle app, platform::Updater updater) {
  auto& runtime = app.runtime();
  auto asked = co_await runtime.run_blocking(ask_service, updater);
  auto offered = flatten(std::move(asked));
  // Stands when the service answers without an offer: a successful result that holds an empty
  // optional.
  UpdateStatus status = Current{};
  if (!offered) {
    status = check_failed(offered.error());
  } else if (*offered) {
    UpdateDescription update = **std::move(offered);
    auto fetched = co_await runtime.run_blocking(fetch_archive, updater, update);
    status = keep_download(app, std::move(update), flatten(std::move(fetched)));
  }
  co_return status;
}

}  // namespace

platform::Task<UpdateStatus> run_update_check(platform::AppHandle app) {
  // An update that waits is the answer; asking the service again would only fetch it again.
  if (auto waiting = waiting_version(app)) co_return Ready{*std::move(waiting)};
  auto updater = app.updater();
  if (!updater) co_return check_failed(updater.error());
  co_return co_await check_service(app, *std::move(updater));
}

}  // namespace updater

platform::Json update_status_answer(const updater::UpdateStatus& status) {
  platform::Json answer = platform::Json::object();
  if (const auto* ready = std::get_if<updater::Ready>(&status)) {
    answer["state"] = "ready";
    answer["version"] = ready->version;
  } else if (std::holds_alternative<updater::Failed>(status)) {
    answer["state"] = "failed";
  } else {
    answer["state"] = "current";
  }
  return answer;
}

namespace {

platform::Task<void> run_check_update(platform::CommandCall call) {
  const auto status = co_await updater::run_update_check(call.app);
  call.responder.resolve(update_status_answer(status));
}

}  // namespace

void check_update(platform::CommandCall call) {
  auto& runtime = call.app.runtime();
  // Copied out before the call is moved into the task. If the task itself fails, the callback
  // still answers with Failed; after a success the task has already answered.
  const auto responder = call.responder;
  runtime.spawn(run_check_update(std::move(call)), [responder](platform::Status done) {
    if (!done) responder.resolve(update_status_answer(updater::Failed{}));
  });
}

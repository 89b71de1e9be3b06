#include "platform/shell/main_thread.h"

#include <glib.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "platform/base/diagnostics.h"

namespace platform {
namespace {

// Owns a reference to a GSource and takes it off its context when released.
struct SourceRelease {
  void operator()(GSource* source) const {
    g_source_destroy(source);
    g_source_unref(source);
  }
};
using SourceHandle = std::unique_ptr<GSource, SourceRelease>;

// One queue drained by one GSource: GLib orders dispatch by priority and readiness, not across
// sources by creation, so one source per task would not keep the tasks in order.
class MainQueue {
 public:
  static MainQueue& instance() {
    // Never destroyed: other threads may still queue work while the process exits.
    static MainQueue& queue = *new MainQueue;
    return queue;
  }

  void adopt() {
    adopted_turn = ++main_turn_;
    std::call_once(attached_, [this] { attach_source(); });
  }

  bool on_main_thread() const { return adopted_turn != 0 && adopted_turn == main_turn_.load(); }

  void post(MainTask task) {
    {
      std::lock_guard lock(mutex_);
      tasks_.push_back(std::move(task));
    }
    // Safe from any thread: makes a sleeping loop run prepare and check again.
    if (GMainContext* context = context_.load()) g_main_context_wakeup(context);
  }

  bool has_pending() const {
    std::lock_guard lock(mutex_);
    return !tasks_.empty();
  }

  std::size_t drain() {
    std::size_t budget = 0;
    {
      std::lock_guard lock(mutex_);
      budget = tasks_.size();
    }
    // One task at a time from the front, so that a task which drains again (or runs a nested
    // loop) still sees the rest in order.
    std::size_t ran = 0;
    while (ran < budget) {
      MainTask task;
      {
        std::lock_guard lock(mutex_);
        if (tasks_.empty()) break;
        task = std::move(tasks_.front());
        tasks_.pop_front();
      }
      ++ran;
      run_guarded(task);
    }
    return ran;
  }

 private:
  MainQueue() = default;

  static gboolean prepare(GSource*, gint* timeout) {
    *timeout = -1;
    return instance().has_pending();
  }
  static gboolean check(GSource*) { return instance().has_pending(); }
  static gboolean dispatch(GSource*, GSourceFunc, gpointer) {
    instance().drain();
    return G_SOURCE_CONTINUE;
  }

  void attach_source() {
    static GSourceFuncs functions = {prepare, check, dispatch, nullptr, nullptr, nullptr};
    source_.reset(g_source_new(&functions, sizeof(GSource)));
    g_source_set_name(source_.get(), "main-thread queue");
    g_source_set_priority(source_.get(), G_PRIORITY_DEFAULT);
    // A task may run a nested loop (a modal dialog); queued work must go on during it.
    g_source_set_can_recurse(source_.get(), TRUE);
    GMainContext* context = g_main_context_default();
    g_source_attach(source_.get(), context);
    context_.store(context);
  }

  static void run_guarded(MainTask& task) {
    try {
      task();
    } catch (const std::exception& error) {
      write_diagnostic(std::string("[lumivale] task on the main thread failed: ") + error.what());
    } catch (...) {
      write_diagnostic("[lumivale] task on the main thread failed");
    }
  }

  mutable std::mutex mutex_;
  std::deque<MainTask> tasks_;
  // Each adoption starts a new turn; the thread whose turn it is holds the role. Unlike a
  // thread id, a turn cannot be inherited by a new thread that reuses an ended thread's id.
  std::atomic<std::uint64_t> main_turn_{0};
  static thread_local std::uint64_t adopted_turn;
  std::once_flag attached_;
  SourceHandle source_;
  std::atomic<GMainContext*> context_{nullptr};
};

thread_local std::uint64_t MainQueue::adopted_turn = 0;

}  // namespace

void adopt_main_thread() {
  MainQueue::instance().adopt();
}

bool is_main_thread() {
  return MainQueue::instance().on_main_thread();
}

void run_on_main(MainTask task) {
  if (!task) return;
  if (is_main_thread()) {
    task();
    return;
  }
  MainQueue::instance().post(std::move(task));
}

std::size_t drain_main_queue() {
  MainQueue& queue = MainQueue::instance();
  return queue.on_main_thread() ? queue.drain() : 0;
}

}  // namespace platform

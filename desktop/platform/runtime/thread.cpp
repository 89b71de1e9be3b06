/*
 * Runs one piece of work on a pthread whose stack size the caller chooses, and blocks until it
 * ends. The caller's stack holds the work and its name, and the new thread reaches them through a
 * raw pointer.
 */
#include "platform/runtime/thread.h"

#include <pthread.h>

#include <cstring>
#include <memory>

namespace platform {
namespace {

struct ThreadWork {
  std::string name;
  std::function<void()> work;
};

void* thread_main(void* argument) {
  auto* work = static_cast<ThreadWork*>(argument);
  // The kernel keeps at most 15 characters of a thread's name.
  pthread_setname_np(pthread_self(), work->name.substr(0, 15).c_str());
  work->work();
  return nullptr;
}

// Frees the attributes on every return path, early failures included.
class ThreadAttributes {
 public:
  ThreadAttributes() { pthread_attr_init(&attributes_); }
  ~ThreadAttributes() { pthread_attr_destroy(&attributes_); }
  ThreadAttributes(const ThreadAttributes&) = delete;
  ThreadAttributes& operator=(const ThreadAttributes&) = delete;
  pthread_attr_t* get() { return &attributes_; }

 private:
  pthread_attr_t attributes_;
};

}  // namespace

Status run_on_new_thread(const std::string& name, std::size_t stack_size,
                         std::function<void()> work) {
  ThreadAttributes attributes;
  if (int error = pthread_attr_setstacksize(attributes.get(), stack_size); error != 0) {
    return failure(std::strerror(error));
  }
  ThreadWork thread_work{name, std::move(work)};
  pthread_t thread;
  if (int error = pthread_create(&thread, attributes.get(), thread_main, &thread_work);
      error != 0) {
    return failure(std::strerror(error));
  }
  // The join must come before the return: thread_main still reads thread_work, which dies with
  // this frame.
  pthread_join(thread, nullptr);
  return {};
}

}  // namespace platform

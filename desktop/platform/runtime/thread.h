#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/base/result.h"

namespace platform {

// Runs `work` on a new thread with the given name and stack size and waits for it to end. Fails,
// with the system's error text, only when the thread cannot be created.
Status run_on_new_thread(const std::string& name, std::size_t stack_size,
                         std::function<void()> work);

template <class T>
Result<T> run_on_new_thread_for(const std::string& name, std::size_t stack_size,
                                std::function<T()> work) {
  std::optional<T> value;
  auto ran = run_on_new_thread(name, stack_size, [&] { value.emplace(work()); });
  if (!ran) return failure(std::move(ran).error());
  return std::move(*value);
}

}  // namespace platform

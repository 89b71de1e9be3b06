#pragma once

#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <unordered_map>

namespace platform {

// The readable name of a type, e.g. "updater::Pending" rather than "N7updater7PendingE".
std::string demangled_type_name(const std::type_info& type);

// Writes one line naming the type to standard error and ends the program. Looking up a value
// that was never registered is a programming error, so there is nothing sensible to go on with.
[[noreturn]] void exit_for_unmanaged_type(const std::type_info& type);

// The application's shared values, at most one per type, registered at start-up and looked up
// by type from any thread. Values are never removed, so a reference from get() stays valid for
// as long as the registry lives.
class ManagedValues {
 public:
  ManagedValues() = default;
  ManagedValues(const ManagedValues&) = delete;
  ManagedValues& operator=(const ManagedValues&) = delete;

  // Registers `value` as the value of type T. A type is registered once: when T already has a
  // value, that first value stays and the call returns false. An empty pointer is refused too.
  template <class T>
  bool manage(std::shared_ptr<T> value) {
    if (!value) return false;
    std::unique_lock lock(mutex_);
    return values_.try_emplace(typeid(T), std::move(value)).second;
  }

  // The value of type T; ends the program when T was never registered.
  template <class T>
  T& get() const {
    T* value = find<T>();
    if (value == nullptr) exit_for_unmanaged_type(typeid(T));
    return *value;
  }

  // The value of type T, or null when T was never registered.
  template <class T>
  T* find() const {
    std::shared_lock lock(mutex_);
    auto found = values_.find(typeid(T));
    return found == values_.end() ? nullptr : static_cast<T*>(found->second.get());
  }

  template <class T>
  bool has() const {
    return find<T>() != nullptr;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace platform

#pragma once

// One strong reference to a GObject, released when the holder goes. Widgets come from GTK with a
// floating reference, which the holder sinks, so that a widget stays alive while it is held even
// after a container has dropped it.

#include <glib-object.h>

#include <utility>

namespace platform::gtk {

template <class T>
class OwnedObject {
 public:
  OwnedObject() = default;
  // Takes over a new reference (or sinks a floating one).
  explicit OwnedObject(T* object) : object_(object) {
    if (object_ && g_object_is_floating(object_)) g_object_ref_sink(object_);
  }
  ~OwnedObject() { reset(); }
  OwnedObject(OwnedObject&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  OwnedObject& operator=(OwnedObject&& other) noexcept {
    if (this != &other) {
      reset();
      object_ = std::exchange(other.object_, nullptr);
    }
    return *this;
  }
  OwnedObject(const OwnedObject&) = delete;
  OwnedObject& operator=(const OwnedObject&) = delete;

  T* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() {
    if (object_) g_object_unref(std::exchange(object_, nullptr));
  }

 private:
  T* object_ = nullptr;
};

}  // namespace platform::gtk

#pragma once

// Small owners for GLib and GObject references, so that no reference is released by hand. Signal
// handlers are in signal.h.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace platform::gtk {

struct GObjectUnref {
  void operator()(gpointer object) const {
    if (object) g_object_unref(object);
  }
};

// Owns one reference of a GObject. adopt() takes over a reference the caller already owns (a
// constructor's result); retain() adds a reference of its own. Floating references are sunk.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;

  static GObjectPtr adopt(T* object) {
    GObjectPtr owner;
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    owner.object_.reset(object);
    return owner;
  }
  static GObjectPtr retain(T* object) {
    GObjectPtr owner;
    if (object) owner.object_.reset(static_cast<T*>(g_object_ref_sink(object)));
    return owner;
  }

  T* get() const { return object_.get(); }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() { object_.reset(); }

 private:
  std::unique_ptr<T, GObjectUnref> object_;
};

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};

// A text that GLib allocated and the caller must free.
using GText = std::unique_ptr<char, GFreeDeleter>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const {
    if (bytes) g_bytes_unref(bytes);
  }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GErrorFree {
  void operator()(GError* error) const {
    if (error) g_error_free(error);
  }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

}  // namespace platform::gtk

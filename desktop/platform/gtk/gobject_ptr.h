#pragma once

// Small owners for GLib and GObject references, so that no reference is released by hand.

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

// Connects a C++ callable to a signal whose handler has the signature `Signature`, without the
// trailing user-data argument, e.g. connect<gboolean(GtkWidget*, GdkEvent*)>(window,
// "delete-event",
// ...). The callable lives as long as the connection: GLib destroys it with the closure, when
// the instance goes or the handler is disconnected.
template <class Signature>
struct SignalConnector;

template <class R, class... Args>
struct SignalConnector<R(Args...)> {
  template <class Callable>
  static gulong connect(gpointer instance, const char* signal, Callable callable) {
    auto owned = std::make_unique<Callable>(std::move(callable));
    R(*trampoline)
    (Args..., gpointer) = [](Args... args, gpointer data) -> R {
      return (*static_cast<Callable*>(data))(args...);
    };
    const GClosureNotify release = [](gpointer data, GClosure*) {
      std::unique_ptr<Callable> reclaimed(static_cast<Callable*>(data));
    };
    // GLib owns the callable from here on and hands it back to `release`.
    return g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(trampoline),
                                 owned.release(), release, GConnectFlags(0));
  }
};

template <class Signature, class Callable>
gulong connect(gpointer instance, const char* signal, Callable callable) {
  return SignalConnector<Signature>::connect(instance, signal, std::move(callable));
}

}  // namespace platform::gtk

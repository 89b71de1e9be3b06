#pragma once

// Signal handlers as C++ callables, owned by the connection.

#include <glib-object.h>

#include <memory>
#include <utility>

namespace platform::gtk {

// Connects a C++ callable to a signal whose handler has the signature `Signature`, without the
// trailing user-data argument, e.g.
//   connect<gboolean(GtkWidget*, GdkEvent*)>(window, "delete-event", ...).
// The callable lives as long as the connection: GLib destroys it with the closure, when the
// instance goes or the handler is disconnected.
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

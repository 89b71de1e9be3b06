#pragma once

// Small owners for the GLib and GObject references the layer holds, so that no path forgets to
// release one and none is released by hand.

#include <glib-object.h>
#include <glib.h>

#include <memory>
#include <string>

namespace platform {

struct GFreeDeleter {
  void operator()(gpointer memory) const { g_free(memory); }
};
// A text that GLib allocated for the caller.
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GKeyFileDeleter {
  void operator()(GKeyFile* key_file) const { g_key_file_unref(key_file); }
};
using GKeyFilePtr = std::unique_ptr<GKeyFile, GKeyFileDeleter>;

struct GBytesDeleter {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesDeleter>;

struct GErrorDeleter {
  void operator()(GError* error) const { g_error_free(error); }
};
// An error the caller made and hands on, such as the answer to a refused request.
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

// Owns one reference to a GObject, and is made in one of two ways:
// - adopt() takes over a reference that the caller owns: what a constructor or a "transfer full"
//   call returned. A floating reference (a new widget's) is sunk and becomes that reference.
// - retain() adds a reference of its own to an object that stays owned elsewhere. A floating
//   reference stays floating, for the container that will sink it.
template <class T>
class GObjectPtr {
 public:
  GObjectPtr() = default;

  static GObjectPtr adopt(T* object) {
    if (object && g_object_is_floating(object)) g_object_ref_sink(object);
    return GObjectPtr(object);
  }
  static GObjectPtr retain(T* object) {
    if (object) g_object_ref(object);
    return GObjectPtr(object);
  }

  T* get() const { return object_.get(); }
  explicit operator bool() const { return object_ != nullptr; }
  void reset() { object_.reset(); }

 private:
  struct Unref {
    void operator()(T* object) const { g_object_unref(object); }
  };

  explicit GObjectPtr(T* object) : object_(object) {}

  std::unique_ptr<T, Unref> object_;
};

// The error out-parameter of a GLib call: pass out(), then, when the call failed, read message().
class GErrorHolder {
 public:
  GErrorHolder() = default;
  GErrorHolder(const GErrorHolder&) = delete;
  GErrorHolder& operator=(const GErrorHolder&) = delete;
  ~GErrorHolder() { g_clear_error(&error_); }

  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }
  // True when the call set an error.
  explicit operator bool() const { return error_ != nullptr; }
  bool matches(GQuark domain, int code) const { return g_error_matches(error_, domain, code); }
  std::string message() const { return error_ != nullptr ? error_->message : "unknown error"; }

 private:
  GError* error_ = nullptr;
};

}  // namespace platform

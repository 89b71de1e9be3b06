/*
 * Counts references and watches for finalization to check how GObjectPtr takes, shares and gives
 * back references to a GObject, and how GErrorHolder receives an error. A test makes a floating or
 * a plain object, attaches a Witness while the object is surely alive, and then hands it to
 * adopt() or retain(). The count may be read only while a reference is left; after the last one
 * goes, the test asks the Witness, which does not touch the object.
 */
#include "platform/base/glib_handle.h"

#include <gtest/gtest.h>

#include <utility>

namespace platform {
namespace {

guint references(gpointer object) {
  return g_atomic_int_get(&G_OBJECT(object)->ref_count);
}

// Notes when the object is finalized, so that a test sees the last reference go.
class Witness {
 public:
  explicit Witness(GObject* object) : object_(object) {
    // GLib writes null into object_ when the object goes away. It keeps the address of this
    // member, so a Witness must not be copied or moved.
    g_object_add_weak_pointer(object_, reinterpret_cast<gpointer*>(&object_));
  }
  Witness(const Witness&) = delete;
  Witness& operator=(const Witness&) = delete;
  // An object that outlives the Witness would otherwise write into memory that is no longer the
  // Witness's.
  ~Witness() {
    if (object_) g_object_remove_weak_pointer(object_, reinterpret_cast<gpointer*>(&object_));
  }
  bool finalized() const { return object_ == nullptr; }

 private:
  GObject* object_;
};

GObject* new_floating() {
  return G_OBJECT(g_object_new(G_TYPE_INITIALLY_UNOWNED, nullptr));
}

GObject* new_plain() {
  return G_OBJECT(g_object_new(G_TYPE_OBJECT, nullptr));
}

TEST(GObjectPtrTest, AdoptSinksAFloatingReferenceAndHoldsIt) {
  GObject* object = new_floating();
  ASSERT_TRUE(g_object_is_floating(object));
  Witness witness(object);
  auto owner = GObjectPtr<GObject>::adopt(object);
  EXPECT_FALSE(g_object_is_floating(object));
  EXPECT_EQ(references(object), 1u);
  owner.reset();
  EXPECT_TRUE(witness.finalized());
}

TEST(GObjectPtrTest, AdoptTakesOverTheCallersReference) {
  GObject* object = new_plain();
  Witness witness(object);
  auto owner = GObjectPtr<GObject>::adopt(object);
  EXPECT_EQ(references(object), 1u);
  owner.reset();
  EXPECT_TRUE(witness.finalized());
}

TEST(GObjectPtrTest, RetainAddsAReferenceAndGivesOnlyThatBack) {
  GObject* object = new_plain();
  Witness witness(object);
  {
    auto owner = GObjectPtr<GObject>::retain(object);
    EXPECT_EQ(references(object), 2u);
  }
  EXPECT_FALSE(witness.finalized());
  EXPECT_EQ(references(object), 1u);
  g_object_unref(object);
  EXPECT_TRUE(witness.finalized());
}

// The floating reference belongs to whoever sinks it later (a container), not to the holder.
TEST(GObjectPtrTest, RetainLeavesAFloatingReferenceFloating) {
  GObject* object = new_floating();
  Witness witness(object);
  {
    auto owner = GObjectPtr<GObject>::retain(object);
    EXPECT_TRUE(g_object_is_floating(object));
    EXPECT_EQ(references(object), 2u);
  }
  ASSERT_FALSE(witness.finalized());
  EXPECT_TRUE(g_object_is_floating(object));
  // Sinking turns the floating reference into an ordinary one and leaves the count at 1, so the
  // single unref below brings it to 0.
  g_object_ref_sink(object);
  g_object_unref(object);
  EXPECT_TRUE(witness.finalized());
}

TEST(GObjectPtrTest, MovingHandsTheReferenceOver) {
  GObject* object = new_plain();
  Witness witness(object);
  auto first = GObjectPtr<GObject>::adopt(object);
  auto second = std::move(first);
  EXPECT_FALSE(first);
  EXPECT_EQ(second.get(), object);
  EXPECT_EQ(references(object), 1u);
  // Assigning an empty owner releases the reference held so far, taking the count from 1 to 0.
  second = GObjectPtr<GObject>();
  EXPECT_TRUE(witness.finalized());
}

TEST(GObjectPtrTest, EmptyOwnersReleaseNothing) {
  EXPECT_FALSE(GObjectPtr<GObject>::adopt(nullptr));
  EXPECT_FALSE(GObjectPtr<GObject>::retain(nullptr));
}

TEST(GErrorHolderTest, TellsWhetherTheCallFailedAndWhy) {
  GErrorHolder error;
  EXPECT_FALSE(error);
  g_set_error_literal(error.out(), G_FILE_ERROR, G_FILE_ERROR_NOENT, "no such file");
  ASSERT_TRUE(error);
  EXPECT_TRUE(error.matches(G_FILE_ERROR, G_FILE_ERROR_NOENT));
  EXPECT_EQ(error.message(), "no such file");
  // Passing it again clears the last error, so that one holder serves several calls.
  error.out();
  EXPECT_FALSE(error);
}

}  // namespace
}  // namespace platform

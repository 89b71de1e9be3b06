/*
 * Tests a registry that holds one shared object per type and finds it by that type. The tests
 * register objects with manage() and read them back with get(), find() and has(), from one thread
 * and from several at once. A second object of a type and an empty pointer are refused with false,
 * while get() for a type without an object ends the process, which the death test observes in a
 * child.
 */
#include "platform/shell/managed_values.h"

#include <latch>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "platform/base/diagnostics.h"

namespace lumivale_test {

// Like the program's records: a lock around a few fields, neither copyable nor movable.
struct Counter {
  std::mutex mutex;
  int value = 0;
};

struct Settings {
  std::string name;
};

// Each N is a type of its own, so every thread below can register one that no other thread
// touches.
template <int N>
struct Tagged {
  int id = N;
};

struct NeverRegistered {};

template <class T>
struct Box {};

}  // namespace lumivale_test

namespace {

using lumivale_test::Counter;
using lumivale_test::Settings;
using platform::kProgrammingErrorExit;
using platform::ManagedValues;

TEST(ManagedValuesTest, LooksUpTheRegisteredObjectByType) {
  ManagedValues values;
  auto counter = std::make_shared<Counter>();
  ASSERT_TRUE(values.manage(counter));
  ASSERT_TRUE(values.manage(std::make_shared<Settings>(Settings{"lumivale"})));

  // The same address, so the registry hands out the registered object itself; the write below is
  // visible through counter.
  EXPECT_EQ(&values.get<Counter>(), counter.get());
  EXPECT_EQ(values.get<Settings>().name, "lumivale");
  values.get<Counter>().value = 7;
  EXPECT_EQ(counter->value, 7);

  EXPECT_TRUE(values.has<Settings>());
  EXPECT_FALSE(values.has<lumivale_test::NeverRegistered>());
  EXPECT_EQ(values.find<lumivale_test::NeverRegistered>(), nullptr);
}

TEST(ManagedValuesTest, SecondRegistrationOfATypeKeepsTheFirst) {
  ManagedValues values;
  ASSERT_TRUE(values.manage(std::make_shared<Settings>(Settings{"first"})));
  EXPECT_FALSE(values.manage(std::make_shared<Settings>(Settings{"second"})));
  EXPECT_EQ(values.get<Settings>().name, "first");
}

TEST(ManagedValuesTest, EmptyPointerIsNotRegistered) {
  ManagedValues values;
  EXPECT_FALSE(values.manage(std::shared_ptr<Settings>()));
  EXPECT_FALSE(values.has<Settings>());
  // The refused empty pointer must not have taken the type's place.
  EXPECT_TRUE(values.manage(std::make_shared<Settings>()));
}

TEST(ManagedValuesTest, RegistrationsAndLookupsFromManyThreads) {
  ManagedValues values;
  ASSERT_TRUE(values.manage(std::make_shared<Counter>()));
  constexpr int kThreads = 8;
  std::latch start(kThreads);
  {
    // Leaving this block joins the threads, so the checks after it see all their work.
    std::vector<std::jthread> threads;
    // The number arrives as a type, because a lambda's template argument can be deduced from a
    // parameter but is awkward to name in a call.
    auto launch = [&]<int N>(std::integral_constant<int, N>) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        EXPECT_TRUE(values.manage(std::make_shared<lumivale_test::Tagged<N>>()));
        // Only this thread registers Tagged<N>, so the first call must succeed and the second must
        // fail, whatever the others do.
        EXPECT_FALSE(values.manage(std::make_shared<lumivale_test::Tagged<N>>()));
        for (int i = 0; i < 1000; ++i) {
          Counter& counter = values.get<Counter>();
          std::lock_guard lock(counter.mutex);
          ++counter.value;
        }
        EXPECT_EQ(values.get<lumivale_test::Tagged<N>>().id, N);
      });
    };
    // Unpacks 0 to 7 into one launch call each.
    [&]<int... N>(std::integer_sequence<int, N...>) {
      (launch(std::integral_constant<int, N>{}), ...);
    }
    (std::make_integer_sequence<int, kThreads>{});
  }
  // 8 threads times 1000 steps make 8000, provided that every lookup gave the same Counter and so
  // the same mutex.
  EXPECT_EQ(values.get<Counter>().value, kThreads * 1000);
  EXPECT_EQ(values.get<lumivale_test::Tagged<0>>().id, 0);
  EXPECT_EQ(values.get<lumivale_test::Tagged<kThreads - 1>>().id, kThreads - 1);
}

TEST(ManagedValuesTest, DemangledNamesAreReadable) {
  EXPECT_EQ(platform::demangled_type_name(typeid(lumivale_test::NeverRegistered)),
            "lumivale_test::NeverRegistered");
  EXPECT_EQ(platform::demangled_type_name(typeid(lumivale_test::Box<int>)),
            "lumivale_test::Box<int>");
}

TEST(ManagedValuesDeathTest, LookingUpAnUnregisteredTypeEndsTheProgramNamingIt) {
  // Runs the child by starting the test program again instead of going on from a bare fork, which
  // matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ManagedValues values;
  ASSERT_TRUE(values.manage(std::make_shared<Settings>()));
  // The anchors make the pattern cover the whole of stderr, so any extra output fails the test as
  // well.
  EXPECT_EXIT(values.get<lumivale_test::NeverRegistered>(),
              ::testing::ExitedWithCode(kProgrammingErrorExit),
              "^\\[lumivale\\] no managed value of type lumivale_test::NeverRegistered was "
              "registered\n$");
  // Only part of the message is matched here; the point is that a nested template name is spelled
  // out in full.
  EXPECT_DEATH(values.get<lumivale_test::Box<Settings>>(),
               "type lumivale_test::Box<lumivale_test::Settings> was");
}

}  // namespace

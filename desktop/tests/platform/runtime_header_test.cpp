// The runtime's header first, before any other: asio must make the same choice of aligned
// allocation here as in every other file, or memory that one file's inline functions allocate
// with aligned_alloc is freed by another's with operator delete.
#include "platform/runtime/runtime.h"

#include <gtest/gtest.h>

namespace {

TEST(RuntimeHeader, AsioAllocatesAlignedMemoryTheSameWayInEveryFile) {
#if defined(ASIO_HAS_STD_ALIGNED_ALLOC)
  SUCCEED();
#else
  FAIL() << "asio does not use aligned_alloc after runtime.h alone, but does after <cstddef>";
#endif
}

}  // namespace

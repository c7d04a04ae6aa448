#include "platform/machine.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

namespace unqbz::platform {
namespace {

TEST(Machine, MemoryBudgetIsHalfThePhysicalMemoryOrTheDataLimit) {
    const uint64_t physical = physicalMemory();
    ASSERT_GT(physical, 0u);
    const uint64_t budget = memoryBudget();
    EXPECT_GT(budget, 0u);
    EXPECT_LE(budget, physical / 2);

    // A soft data limit below that lowers it; the limit is put back before
    // anything is allocated.
    struct rlimit saved {};
    ASSERT_EQ(getrlimit(RLIMIT_DATA, &saved), 0);
    const rlim_t lowered = budget / 4;
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < lowered) GTEST_SKIP() << "the hard data limit is lower";
    struct rlimit low = {lowered, saved.rlim_max};
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &low), 0);
    const uint64_t limited = memoryBudget();
    ASSERT_EQ(setrlimit(RLIMIT_DATA, &saved), 0);
    EXPECT_EQ(limited, lowered);
}

}  // namespace
}  // namespace unqbz::platform

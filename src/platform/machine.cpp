/*
 * Turns what sysconf and getrlimit report into plain numbers, with a fallback wherever the system
 * gives no answer.
 */
#include "platform/machine.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

namespace unqbz::platform {

uint32_t onlineProcessors() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    // A failed query returns -1 and counts as one processor.
    return n < 1 ? 1 : n > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(n);
}

uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

uint64_t memoryBudget() {
    const uint64_t physical = physicalMemory();
    uint64_t budget = physical == 0 ? std::numeric_limits<uint64_t>::max() : physical / 2;
    // The lowest value wins: 16 GiB of memory gives 8 GiB, and a soft limit of 4 GiB lowers that
    // to 4.
    for (int resource : {RLIMIT_AS, RLIMIT_DATA}) {
        struct rlimit limit {};
        if (getrlimit(resource, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
            budget = std::min<uint64_t>(budget, limit.rlim_cur);
    }
    return budget;
}

}  // namespace unqbz::platform

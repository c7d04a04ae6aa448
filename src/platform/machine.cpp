#include "platform/machine.h"

#include <unistd.h>

namespace unqbz::platform {

uint32_t onlineProcessors() {
    const long n = sysconf(_SC_NPROCESSORS_ONLN);
    return n < 1 ? 1 : n > 0xFFFF ? 0xFFFF : static_cast<uint32_t>(n);
}

uint64_t physicalMemory() {
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long pageSize = sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0) return 0;
    return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

}  // namespace unqbz::platform

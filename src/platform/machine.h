// What the machine offers: the processors online and the physical memory.
#pragma once

#include <cstdint>

namespace unqbz::platform {

// Processors online now; at least 1.
uint32_t onlineProcessors();

// Bytes of physical memory; 0 when the system does not say.
uint64_t physicalMemory();

}  // namespace unqbz::platform

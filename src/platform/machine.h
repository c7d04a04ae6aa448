// What the machine offers: the processors online and the memory.
#pragma once

#include <cstdint>

namespace unqbz::platform {

// Processors online now; at least 1.
uint32_t onlineProcessors();

// Bytes of physical memory; 0 when the system does not say.
uint64_t physicalMemory();

// Bytes this process can count on for data it builds from its input: half
// the physical memory, lowered to the address space or data limit when one
// is set below that; UINT64_MAX when the system says nothing.
uint64_t memoryBudget();

}  // namespace unqbz::platform

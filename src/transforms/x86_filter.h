// x86 branch conversion: turns the absolute targets that the writer stored
// for E8 (call) and E9 (jump) displacements back into relative ones.
#pragma once

#include <cstdint>
#include <span>

namespace unqbz {

// Buffers shorter than this are left unchanged.
inline constexpr uint32_t kX86MinimumLength = 512;
// Opcode candidates lie below length - kX86TailBytes.
inline constexpr uint32_t kX86TailBytes = 6;

// Converts buffer in place. Positions count from 0 at buffer's start and no
// state carries over between calls. Never fails, never reads or writes
// outside buffer; the last two bytes are never changed.
void decodeX86(std::span<uint8_t> buffer);

}  // namespace unqbz

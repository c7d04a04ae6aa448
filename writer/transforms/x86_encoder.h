// Writer twin of the x86 filter (test support): relative E8/E9 displacements
// made absolute, and the test for executable files.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "writer/codec/block_writer.h"

namespace unqbz::writer {

// What decodeX86 turns back into data. Written byte by byte from the
// converter's description, apart from the decoder's own code, so that the
// two check each other.
std::vector<uint8_t> encodeX86(std::span<const uint8_t> data);

// BlockType 2, converted in place (staged flag 0).
TypeEncoder x86Encoder();

// BlockType 2 in the staged form (flag 1) at a model level: the decoder
// converts the input and then runs the record filter over it, so the output
// is filter-coded first and then converted. Throws std::invalid_argument for
// output the filter would leave partly unwritten (too short for it, say).
TypeEncoder x86FilteredEncoder(uint32_t modelLevel);

// An ELF or PE file for x86 or x86-64.
bool isX86Executable(std::span<const uint8_t> file);

}  // namespace unqbz::writer

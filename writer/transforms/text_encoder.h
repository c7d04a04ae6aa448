// Writer twin of the text transform (test support and qbzpack): rewrites text
// so that TextTransform::decodeText gives it back, and chooses the flags that
// fit a text.
//
//   uint32_t flags = chooseTextFlags(text, "game.pgn");          // always codes the text
//   std::optional<TypeEncoding> e = encodeText(text, flags);      // nullopt: flags cannot code it
//   SubBlockRecipe sub = textSubBlock(bytes, flags);              // a type 4 sub-block
//
// The steps, in coding order (the decoder's in reverse): capital letters
// (every upper-case ASCII letter and the capital escape itself become the
// escape and the byte XOR 0x20), the dictionary (greedy, longest group
// first; bytes 0x80..0xFD and the literal escape are escaped), line ends
// (bits 4 and 5 alone: a space after each line end; together: CR LF becomes
// CR and a space; with bit 3 the line-break coder, which turns line ends into
// spaces where its model can place them, a space after every other line end,
// and with bits 4 and 5 CR LF first becomes CR), chess notation (move numbers
// and squares). Bit 1 (byte substitution) is never set.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "writer/codec/block_writer.h"

namespace unqbz::writer {

// textFlags bit 0 with values A and B that give these escape bytes.
uint32_t explicitEscapeFlags(uint8_t capitalEscape, uint8_t literalEscape);

// The coded input, the one header field (textFlags, 24 bits) and the
// line-break step's range-coded bytes in the order the side reader loads
// them. nullopt when these flags cannot code the text: a byte that chess
// notation would rewrite (0x00, 0xC0 and above, or an escape there), a CR
// without its LF where bits 4 and 5 need one, a byte to escape when the
// literal escape is a dictionary code. Throws std::invalid_argument for bit 1.
std::optional<TypeEncoding> encodeText(std::span<const uint8_t> text, uint32_t textFlags);

// Mostly printable bytes: no 0 bytes, few other control bytes, few above 0x7F.
bool looksLikeText(std::span<const uint8_t> bytes);

// Flags that fit the text and code it: capitals, the dictionary for letters,
// the line-end bits of LF, CR and CR LF files, the line-break step for
// wrapped prose, chess notation for a game record (a name ending in .pgn or
// an [Event tag) with escapes below 0xC0. Falls back step by step, at worst
// to 0 (the text as it is).
uint32_t chooseTextFlags(std::span<const uint8_t> text, std::string_view name = {});

// A type 4 sub-block that decodes to bytes; flags must code bytes.
SubBlockRecipe textSubBlock(std::vector<uint8_t> bytes, uint32_t textFlags);

}  // namespace unqbz::writer

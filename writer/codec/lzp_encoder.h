// Encoder twins of the LZP decoders (test support).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace unqbz::writer {

// Inverse of LzpDecoder::decodeBytes (escape 7B F0, 2-byte context).
std::vector<uint8_t> encodeLzpBytes(std::span<const uint8_t> data);

// Inverse of LzpDecoder::decodeWords: matches in 4-byte units, codes padded.
std::vector<uint8_t> encodeLzpWords(std::span<const uint8_t> data);

// Inverse of one HashedLzpDecoder pass with the given escape (e1 = low byte)
// and context lag (raised to 4 as the decoder does); tableBits must match the
// decoder's, HashedLzpDecoder::tableBits(maxBlock).
std::vector<uint8_t> encodeHashedLzp(std::span<const uint8_t> data, uint32_t tableBits,
                                     uint16_t escape = 0xC502, uint32_t contextLag = 66);

// What HashedLzpDecoder::runLzpPasses (lzpMode, lzpParam) turns back into data.
// lzpMode 0 returns data unchanged.
std::vector<uint8_t> encodeLzpPasses(uint32_t lzpMode, uint32_t lzpParam, std::span<const uint8_t> data,
                                     uint32_t maxBlock);

}  // namespace unqbz::writer

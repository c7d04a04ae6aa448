// Encoder twin of the audio decoder (test support and qbzpack): PCM samples
// predicted with the decoder's filters, their residuals coded with the plain
// or bucket code into a side-data region read from both ends.
//
//   writer::AudioLayout layout{AudioDecoder::kSixteenBit | AudioDecoder::kStereo, 44};
//   SubBlockRecipe sub = writer::audioSubBlock(wavBytes, layout, modelLevel);
//
// A WAV file's pieces: pieceAsAudio finds the sample data of a PCM WAV file
// (8 or 16 bits, one or two channels) and codes a piece of it with the bytes
// before the first whole sample frame as the raw prefix.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "writer/codec/block_writer.h"
#include "writer/codec/content_choice.h"

namespace unqbz::writer {

struct AudioLayout {
    uint32_t format = 0;     // audioFormat: AudioDecoder::kSixteenBit, kStereo
    uint32_t rawLength = 0;  // prefix bytes copied unchanged, 0..63
    bool wordLzp = false;    // word-LZP the samples before the audio code (model level 2 only)
    bool zeroRuns = true;    // code runs of zero residuals where the sign flag allows (levels 1, 2)
};

// The audio decoder's part of a sub-block: for n sample bytes, the payload
// (the last n mod 4 bytes and the region length) and the side-data region in
// the order the backwards side reader loads it. n = 0 gives nothing.
struct AudioStream {
    std::vector<uint8_t> payload;
    std::vector<uint8_t> region;
};

// Throws std::invalid_argument for n from 1 to 3, n >= 2^25 or a format above 3.
AudioStream encodeAudioStream(std::span<const uint8_t> samples, uint32_t format, uint32_t modelLevel,
                              bool zeroRuns = true);

// The whole type-1 encoding of output (the raw prefix, then the samples):
// input, header fields (format, prefix length, audio length, LZP flag) and
// side bytes. Throws std::invalid_argument for a layout the format cannot
// express (prefix above 63 or longer than output, 1 to 3 audio bytes, word
// LZP outside model level 2).
TypeEncoding encodeAudio(std::span<const uint8_t> output, const AudioLayout& layout, uint32_t modelLevel);

SubBlockRecipe audioSubBlock(std::vector<uint8_t> bytes, const AudioLayout& layout, uint32_t modelLevel);

// Where the samples of a PCM WAV file lie.
struct WavLayout {
    uint64_t dataStart = 0;
    uint64_t dataLength = 0;  // as far as the file holds it
    uint32_t format = 0;      // audioFormat bits
    uint32_t frameBytes = 1;  // bytes per sample frame (all channels)
};
std::optional<WavLayout> parseWav(std::span<const uint8_t> file);

// The piece as an audio sub-block when it is part of a PCM WAV file's samples
// and its first whole frame starts at most 63 bytes in; else nullopt. At
// model level 2 the word-LZP form is used when it codes shorter.
std::optional<SubBlockRecipe> pieceAsAudio(const FilePiece& piece, uint32_t modelLevel);

}  // namespace unqbz::writer

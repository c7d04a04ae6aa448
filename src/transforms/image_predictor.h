// Image predictor: undoes the residual coding of 24-bit images (three bytes
// per pixel, row after row) against adaptively chosen neighbour predictions.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace unqbz {

// The decoder's state across one call: three context counter tables in
// caller memory (the start of the block dispatcher's scratch) and the rings
// of the call, kept here so that nothing is allocated per sub-block.
class ImagePredictor {
public:
    static constexpr uint32_t kTableBytes = 0x10000;
    static constexpr uint32_t kWorkBytes = 3 * kTableBytes;
    // Inputs of at most this length, or with imageWidth 0 or 1, are copied.
    static constexpr uint32_t kCopyLength = 31;

    // tables: at least kWorkBytes bytes, not owned; otherwise throws -1.
    explicit ImagePredictor(std::span<uint8_t> tables);

    // Writes src.size() bytes to dst (at least that large; no overlap with
    // src or the tables). imageWidth: pixels per row, 0..4095. Never fails.
    void decodeImage(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t imageWidth);

private:
    static constexpr uint32_t kHistory = 4096;  // context ring slots
    static constexpr uint32_t kWindow = 192;    // error magnitudes per predictor

    uint8_t* tables_;
    std::array<std::array<uint16_t, kHistory>, 3> contexts_{};
    std::array<std::array<uint8_t, kWindow>, 4> errors_{};
};

}  // namespace unqbz

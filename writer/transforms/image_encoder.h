// Writer twin of the image predictor (test support): residuals against the
// adaptive predictions, and the layout of uncompressed 24-bit image files.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "writer/codec/block_writer.h"

namespace unqbz::writer {

// What ImagePredictor::decodeImage (imageWidth) turns back into data. The
// predictor's decisions are made again from the original bytes, written
// plainly from its description rather than from the decoder's code.
std::vector<uint8_t> encodeImage(std::span<const uint8_t> data, uint32_t imageWidth);

// BlockType 7 with the given width (0..4095; above: std::invalid_argument).
TypeEncoder imageEncoder(uint32_t imageWidth);

// Where an uncompressed 24-bit image's pixels start in its file, and the
// width to predict with (pixels per stored row).
struct ImageLayout {
    uint32_t width = 0;
    uint64_t pixelOffset = 0;
};

// A BMP (BI_RGB, 24 bits) or binary PPM (P6, maxval below 256) file's
// layout; none for anything else or a width above 4095.
std::optional<ImageLayout> imageLayoutOf(std::span<const uint8_t> file);

}  // namespace unqbz::writer

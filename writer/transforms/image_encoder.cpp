/*
 * Replaces image bytes by their differences from an adaptive prediction, and finds width and pixel
 * offset in BMP and PPM headers. For each byte past the first row and pixel, encodeImage asks
 * Predictor for a prediction from three neighbours and then calls update with the true byte. The
 * state therefore depends on earlier original bytes alone, and prediction must come before update.
 */
#include "writer/transforms/image_encoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace unqbz::writer {

namespace {

constexpr uint32_t kMaxWidth = 4095;

// The predictor's state while it runs over the bytes.
struct Predictor {
    // For each of three tables, how many history slots hold a given 16-bit context, saturating at
    // 255.
    std::vector<uint8_t> counters = std::vector<uint8_t>(3 * 65536, 0);
    // Per table, the sum over all contexts of the counter capped at 8. Contexts that repeat a lot
    // keep it low, so the lowest count marks the most regular stream.
    std::array<int32_t, 3> counts{};
    // A ring of the last 4096 contexts per table, kept so that old ones can be taken out of the
    // counters.
    std::vector<uint32_t> history = std::vector<uint32_t>(3 * 4096, 0);
    // The last 192 error sizes of each of the four candidate predictions; sums holds their running
    // totals.
    std::vector<uint32_t> window = std::vector<uint32_t>(4 * 192, 0);
    std::array<uint32_t, 4> sums{};
    uint32_t k = 0, slot = 0, prevSlot = 0;
    uint32_t mode = 2, chosen = 0, bias = 1;

    uint8_t& counter(int table, uint32_t v) { return counters[table * 65536 + v]; }
    uint32_t& context(int table, uint32_t s) { return history[table * 4096 + s]; }

    // The byte x has been decided; L, U, D its neighbours.
    void update(int x, int left, int up, int diagonal) {
        const int med = medianOf(left, up, diagonal);
        const std::array<int, 4> r = {x - left, x - up, x - (left + up - diagonal), x - med};
        for (int i = 0; i < 4; ++i) {
            const uint32_t m = static_cast<uint32_t>(std::abs(r[i])) % 256;
            // The oldest error leaves the total before its place is overwritten, which keeps the
            // sum equal to the window's contents.
            sums[i] = sums[i] - window[i * 192 + k] + m;
            window[i * 192 + k] = m;
        }
        k = (k + 1) % 192;
        // On a tie up wins over left, while the two later candidates must be strictly better.
        chosen = sums[1] <= sums[0] ? 1 : 0;
        if (sums[2] < sums[chosen]) chosen = 2;
        if (sums[3] < sums[chosen]) chosen = 3;
        const int rc = r[chosen];
        for (int t = 0; t < 3; ++t) {
            const uint32_t v = context(t, slot);
            // Retires the context written 4096 bytes ago, before the slot is reused below. The
            // test for zero is needed because the slots start at 0 without having been counted.
            if (counter(t, v) > 0) {
                --counter(t, v);
                if (counter(t, v) < 8) --counts[t];
            }
        }
        // A context joins the last two bytes of its stream: 0x1234 followed by 0x56 gives 0x3456.
        // The streams are the bytes, the left residuals and the residuals of the chosen candidate.
        context(0, slot) = ((context(0, prevSlot) << 8) | static_cast<uint32_t>(x)) & 0xFFFF;
        context(1, slot) = ((context(1, prevSlot) << 8) | (static_cast<uint32_t>(r[0]) & 0xFF)) & 0xFFFF;
        context(2, slot) = ((context(2, prevSlot) << 8) | (static_cast<uint32_t>(rc) & 0xFF)) & 0xFFFF;
        for (int t = 0; t < 3; ++t) {
            const uint32_t v = context(t, slot);
            if (counter(t, v) < 255) {
                if (counter(t, v) < 8) ++counts[t];
                ++counter(t, v);
            }
        }
        // The mode is reconsidered once in 256 bytes, first after byte 255.
        if ((slot & 0xFF) == 254) {
            if (counts[0] < std::min(counts[1], counts[2])) {
                mode = 0;
            } else if (counts[2] + static_cast<int64_t>(bias) < counts[1] + 21) {
                bias = std::max(bias >> 2, 1u);
                mode = 2;
            } else {
                bias = std::min({bias + 64, 8 * bias, 372u});
                mode = 1;
            }
        }
        prevSlot = slot;
        slot = (slot + 1) & 0xFFF;
    }

    static int medianOf(int left, int up, int diagonal) {
        if (diagonal >= left && diagonal >= up) return std::min(left, up);
        if (diagonal <= left && diagonal <= up) return std::max(left, up);
        return left + up - diagonal;
    }

    // The result may lie outside 0..255, as 250 + 240 - 10 = 480 does; the caller's cast to a byte
    // reduces the difference modulo 256.
    int prediction(int left, int up, int diagonal) const {
        if (mode == 0) return 0;
        if (mode == 1) return left;
        switch (chosen) {
            case 0: return left;
            case 1: return up;
            case 2: return left + up - diagonal;
            default: return medianOf(left, up, diagonal);
        }
    }
};

uint32_t readLittle(std::span<const uint8_t> b, size_t at, int bytes) {
    uint32_t v = 0;
    for (int i = bytes; i-- > 0;) v = v << 8 | b[at + i];
    return v;
}

std::optional<ImageLayout> bmpLayout(std::span<const uint8_t> file) {
    if (file.size() < 54 || file[0] != 'B' || file[1] != 'M') return std::nullopt;
    const uint32_t headerSize = readLittle(file, 14, 4);
    const auto width = static_cast<int32_t>(readLittle(file, 18, 4));
    const uint32_t bits = readLittle(file, 28, 2);
    const uint32_t compression = readLittle(file, 30, 4);
    if (headerSize < 40 || width <= 0 || bits != 24 || compression != 0) return std::nullopt;
    // Rows are padded to 4 bytes; a padded row that is still whole pixels
    // predicts exactly, otherwise the pixel width comes closest.
    const uint64_t rowBytes = (uint64_t{3} * static_cast<uint32_t>(width) + 3) / 4 * 4;
    // Width 7 has 21 bytes padded to 24, which is 8 whole pixels, so 8 is used. Width 5 is padded
    // to 16, not a multiple of 3, and stays 5.
    const uint64_t predicted = rowBytes % 3 == 0 ? rowBytes / 3 : static_cast<uint32_t>(width);
    if (predicted > kMaxWidth) return std::nullopt;
    return ImageLayout{static_cast<uint32_t>(predicted), readLittle(file, 10, 4)};
}

std::optional<ImageLayout> ppmLayout(std::span<const uint8_t> file) {
    if (file.size() < 3 || file[0] != 'P' || file[1] != '6') return std::nullopt;
    size_t at = 2;
    // Three decimal numbers, separated by white space and comments.
    std::array<uint64_t, 3> values{};
    for (uint64_t& value : values) {
        for (;;) {
            if (at >= file.size()) return std::nullopt;
            if (file[at] == '#') {
                while (at < file.size() && file[at] != '\n') ++at;
            } else if (std::isspace(file[at])) {
                ++at;
            } else {
                break;
            }
        }
        // Digits are taken only while the value is below 100000, so it cannot overflow, and a
        // width that long fails the limit below.
        if (!std::isdigit(file[at])) return std::nullopt;
        while (at < file.size() && std::isdigit(file[at]) && value < 100000) value = value * 10 + (file[at++] - '0');
    }
    // One white-space byte ends the header.
    if (at >= file.size() || !std::isspace(file[at])) return std::nullopt;
    // The height is parsed only to reach the third number; a maximum of 255 means one byte per
    // sample.
    if (values[0] > kMaxWidth || values[2] == 0 || values[2] > 255) return std::nullopt;
    return ImageLayout{static_cast<uint32_t>(values[0]), at + 1};
}

}  // namespace

std::vector<uint8_t> encodeImage(std::span<const uint8_t> data, uint32_t imageWidth) {
    std::vector<uint8_t> out(data.begin(), data.end());
    const size_t length = data.size();
    if (length <= 31 || imageWidth <= 1) return out;
    const size_t s = 3 * size_t{imageWidth};
    // The diagonal neighbour lies s + 3 bytes back, so the first row and one more pixel are
    // differenced against the byte 3 back instead. Width 100 gives s = 300 and n = 303.
    const size_t n = std::min(s + 3, length);
    for (size_t i = 3; i < n; ++i) out[i] = static_cast<uint8_t>(data[i] - data[i - 3]);
    Predictor predictor;
    for (size_t p = n; p < length; ++p) {
        const int left = data[p - 3], up = data[p - s], diagonal = data[p - s - 3];
        out[p] = static_cast<uint8_t>(data[p] - predictor.prediction(left, up, diagonal));
        predictor.update(data[p], left, up, diagonal);
    }
    return out;
}

TypeEncoder imageEncoder(uint32_t imageWidth) {
    if (imageWidth > kMaxWidth) throw std::invalid_argument("an image width has 12 bits");
    return [imageWidth](std::span<const uint8_t> output) {
        return TypeEncoding{encodeImage(output, imageWidth), {{imageWidth, 12}}, {}};
    };
}

std::optional<ImageLayout> imageLayoutOf(std::span<const uint8_t> file) {
    if (auto bmp = bmpLayout(file)) return bmp;
    return ppmLayout(file);
}

}  // namespace unqbz::writer

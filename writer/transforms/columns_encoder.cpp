/*
 * Rearranges or differences bytes so that repetition in fixed-width records becomes easier to
 * code. The column form only transposes, while the fixed layout takes deltas area by area and then
 * run-length codes the result. Both factories return an encoder that checks the data when it runs,
 * and both forms share one 8-bit count field, where 0 can stand for either and the input size
 * decides.
 */
#include "writer/transforms/columns_encoder.h"

#include <algorithm>
#include <stdexcept>

#include "transforms/columns.h"

namespace unqbz::writer {

// With 3 columns, "abcdefg" becomes "cfbeadg"; an incomplete last record just makes the later
// columns shorter.
std::vector<uint8_t> encodeColumns(std::span<const uint8_t> data, uint32_t columnCount) {
    if (columnCount <= 1) return {data.begin(), data.end()};
    std::vector<uint8_t> out;
    out.reserve(data.size());
    for (uint32_t j = columnCount; j-- > 0;)
        for (size_t pos = j; pos < data.size(); pos += columnCount) out.push_back(data[pos]);
    return out;
}

std::vector<uint8_t> encodeRunLength(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < data.size();) {
        const uint8_t c = data[i];
        size_t run = 1;
        while (i + run < data.size() && data[i + run] == c) ++run;
        out.push_back(c);
        // A run of 600 has extra = 598 = 2 * 256 + 86, giving c, c, c + 86 and two more c. Because
        // the run is maximal, the byte after it differs from c and ends the continuation. A run of
        // 2 grows to three bytes.
        if (run >= 2) {
            const size_t extra = run - 2;
            out.push_back(c);
            out.push_back(static_cast<uint8_t>(c + extra % 256));
            out.insert(out.end(), extra / 256, c);
        }
        i += run;
    }
    return out;
}

std::vector<uint8_t> encodeDelta(std::span<const uint8_t> data, uint32_t distance) {
    std::vector<uint8_t> out(data.begin(), data.end());
    if (distance == 0) return out;
    // Differences use the original bytes and wrap modulo 256, so 3 after 250 gives 9. The first
    // distance bytes stay as they are.
    for (size_t k = distance; k < data.size(); ++k) out[k] = static_cast<uint8_t>(data[k] - data[k - distance]);
    return out;
}

std::optional<std::vector<uint8_t>> encodeFixedLayout(std::span<const uint8_t> data) {
    if (data.size() < kFixedLayoutMinimum) return std::nullopt;
    std::vector<uint8_t> residuals;
    residuals.reserve(data.size());
    // Each area is differenced on its own, so its first bytes do not refer back to the area
    // before.
    auto add = [&](size_t start, size_t end, uint32_t distance) {
        const std::vector<uint8_t> area = encodeDelta(data.subspan(start, end - start), distance);
        residuals.insert(residuals.end(), area.begin(), area.end());
    };
    for (const FixedLayoutArea& area : kFixedLayout) add(area.start, area.end, area.distance);
    add(kFixedLayoutMinimum, data.size(), kFixedLayoutTailDistance);
    std::vector<uint8_t> coded = encodeRunLength(residuals);
    if (coded.size() <= kColumnFormLimit) return std::nullopt;
    return coded;
}

TypeEncoder columnsEncoder(uint32_t columnCount) {
    if (columnCount > 255) throw std::invalid_argument("a column count has 8 bits");
    return [columnCount](std::span<const uint8_t> output) {
        // The output size is known only when the encoder runs, so this check cannot join the one
        // above.
        if (columnCount == 0 && output.size() > kColumnFormLimit)
            throw std::invalid_argument("column count 0 above the column form's limit reads as the fixed layout");
        return TypeEncoding{encodeColumns(output, columnCount), {{columnCount, 8}}, {}};
    };
}

TypeEncoder fixedLayoutEncoder() {
    return [](std::span<const uint8_t> output) {
        std::optional<std::vector<uint8_t>> coded = encodeFixedLayout(output);
        if (!coded) throw std::invalid_argument("the fixed layout cannot code these bytes");
        return TypeEncoding{std::move(*coded), {{0, 8}}, {}};
    };
}

uint32_t chooseColumnCount(std::span<const uint8_t> data) {
    // Equal bytes at each distance over a sample. A record width stands out
    // from the average distance and from neighbouring bytes; of the widths
    // within 5% of the best the smallest wins (its multiples score as well).
    const std::span<const uint8_t> sample = data.first(std::min<size_t>(data.size(), 65536));
    if (sample.size() < 512) return 1;
    std::vector<uint64_t> score(256, 0);
    for (size_t a = 1; a < 256; ++a)
        for (size_t i = a; i < sample.size(); ++i) score[a] += sample[i] == sample[i - a] ? 1 : 0;
    uint64_t total = 0;
    for (size_t a = 2; a < 256; ++a) total += score[a];
    const uint64_t best = *std::max_element(score.begin() + 2, score.end());
    // There are 254 distances from 2 to 255, so the first test asks for 1.5 times their average:
    // with an average of 1000, best must reach 1500. The second asks for over an eighth more than
    // distance 1, and also catches a best of 0.
    if (best * 254 < total * 3 / 2 || best <= score[1] + score[1] / 8) return 1;
    for (uint32_t a = 2; a < 256; ++a)
        if (score[a] * 20 >= best * 19) return a;
    return 1;
}

}  // namespace unqbz::writer

/*
 * Turns one sub-block's output into literals and match records against a history of earlier data.
 * encode walks the bytes from left to right and asks matchWords how far the predicted source
 * agrees; a long enough run becomes a record, and the rest is copied with escape pairs marked.
 * encode leaves the history unchanged, so a match cannot reach into the output being coded, and
 * callers must note that output before they code the next one.
 */
#include "writer/transforms/long_range_encoder.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace unqbz::writer {

namespace {

LongRangeHistory historyFor(uint32_t modelLevel) {
    if (modelLevel == 1) return LongRangeHistory(false, LongRangeHistory::kNarrowRingSize);
    if (modelLevel == 2) return LongRangeHistory(true, LongRangeHistory::kWideRingSize);
    throw std::invalid_argument("long-range matches exist at model levels 1 and 2 only");
}

// Appends the record for a match of minLength - 1 + extra words (extra
// 1 .. 0x3FFFFF), padded to a multiple of 4 bytes when aligned.
void appendRecord(std::vector<uint8_t>& out, uint32_t extra, bool aligned) {
    const size_t start = out.size();
    out.push_back(LongRangeHistory::kDefaultEscape1);
    out.push_back(LongRangeHistory::kDefaultEscape2);
    // The top bits of the first length byte select the form: 0 stands alone, 10 has one byte after
    // it, 11 has two. Extra 200 is 3 * 64 + 8, so it becomes 0x88 and then 3.
    if (extra < 0x80) {
        out.push_back(static_cast<uint8_t>(extra));
    } else if (extra < 0x4000) {
        out.push_back(static_cast<uint8_t>(0x80 | (extra & 0x3F)));
        out.push_back(static_cast<uint8_t>(extra >> 6));
    } else {
        out.push_back(static_cast<uint8_t>(0xC0 | (extra & 0x3F)));
        out.push_back(static_cast<uint8_t>(extra >> 6));
        out.push_back(static_cast<uint8_t>(extra >> 14));
    }
    // Padding counts from the record's start, not from the start of out: a one-byte length makes 3
    // bytes and takes one zero, a three-byte length makes 5 and takes three.
    if (aligned)
        while ((out.size() - start) % 4 != 0) out.push_back(0);
}

}  // namespace

LongRangeEncoder::LongRangeEncoder(uint32_t modelLevel) : history_(historyFor(modelLevel)) {}

LongRangeEncoder::LongRangeEncoder(bool wide, uint32_t ringSize) : history_(wide, ringSize) {}

// limit must not exceed the whole words left from pos, because the loop compares 4 bytes of output
// at a time without a check of its own.
uint32_t LongRangeEncoder::matchWords(std::span<const uint8_t> output, size_t pos, uint32_t limit) const {
    const uint8_t* const ring = history_.ring().data();
    uint32_t source = history_.predictedSource(output.data() + pos);
    uint32_t words = 0;
    while (words < limit && std::memcmp(ring + source, output.data() + pos + 4 * size_t{words}, 4) == 0) {
        ++words;
        source = history_.nextWordOffset(source);
    }
    return words;
}

LongRangeCoding LongRangeEncoder::encode(std::span<const uint8_t> output, uint32_t minLength, bool aligned) const {
    if (history_.empty()) throw std::invalid_argument("long-range matches need data in the history");
    if (minLength < 1 || minLength > LongRangeHistory::kMaxMinLength)
        throw std::invalid_argument("long-range minimum length outside 1..32");
    constexpr uint8_t e1 = LongRangeHistory::kDefaultEscape1;
    constexpr uint8_t e2 = LongRangeHistory::kDefaultEscape2;
    const uint32_t maxWords = minLength + LongRangeHistory::kLengthSpan;

    LongRangeCoding coded;
    std::vector<uint8_t>& out = coded.bytes;
    out.reserve(output.size() + output.size() / 64 + 16);
    // The first k bytes are always literal.
    const size_t head = std::min<size_t>(output.size(), history_.contextLength());
    out.insert(out.end(), output.begin(), output.begin() + static_cast<std::ptrdiff_t>(head));
    size_t pos = head;
    while (pos < output.size()) {
        const size_t left = output.size() - pos;
        if (left / 4 >= minLength) {
            const uint32_t limit = static_cast<uint32_t>(std::min<size_t>(left / 4, maxWords));
            const uint32_t words = matchWords(output, pos, limit);
            if (words >= minLength) {
                // With minLength 8, ten equal words give extra 3. Extra is at least 1 here, which
                // leaves code 0 free for the literal escape pair.
                appendRecord(out, words - (minLength - 1), aligned);
                ++coded.matches;
                pos += 4 * size_t{words};
                continue;
            }
        }
        // A literal escape pair would read as a record: it becomes code 0.
        if (output[pos] == e1 && left >= 2 && output[pos + 1] == e2) {
            out.insert(out.end(), {e1, e2, 0});
            // Six coded bytes for two output bytes keep both offsets equal modulo 4, just as
            // padded records do.
            if (aligned) out.insert(out.end(), {0, 0, 0});
            pos += 2;
            continue;
        }
        out.push_back(output[pos++]);
    }
    return coded;
}

}  // namespace unqbz::writer

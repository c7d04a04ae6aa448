// Writer twin of the long-range match stage (test support and qbzpack): keeps
// the same history as the decoder and replaces repeats of earlier blocks by
// match records.
//
//   writer::LongRangeEncoder history(modelLevel);      // one per stream
//   auto coded = history.encode(output, 8, false);     // what the sub-block's
//                                                      // type decoder must produce
//   history.noteOutput(output.data(), output.size(), type);  // as the dispatcher does,
//   history.flushPending();                                  // for every sub-block, block end
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "transforms/long_range.h"

namespace unqbz::writer {

// The input of the decoder's expandMatches for one sub-block's output.
struct LongRangeCoding {
    std::vector<uint8_t> bytes;
    uint32_t matches = 0;  // match records among them
};

// Copyable, so that a block can be built on a copy and the copy kept only when
// the block is written.
class LongRangeEncoder {
public:
    // modelLevel 1 or 2 (throws std::invalid_argument otherwise).
    explicit LongRangeEncoder(uint32_t modelLevel);
    // Any width and ring size the decoder's history accepts (for tests).
    LongRangeEncoder(bool wide, uint32_t ringSize);

    // Codes output as the decoder's expandMatches (with minLength 1..32 and
    // aligned as given, default escapes) expands it back. A position starts a
    // match when the words the table predicts for the k bytes before it
    // repeat at least minLength times. Throws std::invalid_argument while the
    // history is empty (the decoder cannot expand anything then) or for a
    // minLength outside 1..32.
    LongRangeCoding encode(std::span<const uint8_t> output, uint32_t minLength, bool aligned) const;

    // The decoder's calls, in the dispatcher's order.
    void noteOutput(const uint8_t* data, uint32_t length, uint32_t blockType) {
        history_.noteOutput(data, length, blockType);
    }
    void flushPending() { history_.flushPending(); }
    void dropPending() { history_.dropPending(); }

    const LongRangeHistory& history() const { return history_; }
    LongRangeHistory& history() { return history_; }

private:
    // Whole words from the predicted source that equal output from pos on.
    uint32_t matchWords(std::span<const uint8_t> output, size_t pos, uint32_t limit) const;

    LongRangeHistory history_;
};

}  // namespace unqbz::writer

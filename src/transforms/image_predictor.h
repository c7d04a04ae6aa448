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

    // tables: at least kWorkBytes bytes, not owned; otherwise throws ConstructionError.
    explicit ImagePredictor(std::span<uint8_t> tables);

    // Writes src.size() bytes to dst (at least that large; no overlap with
    // src or the tables). imageWidth: pixels per row, 0..4095. Never fails.
    void decodeImage(std::span<const uint8_t> src, std::span<uint8_t> dst, uint32_t imageWidth);

private:
    static constexpr uint32_t kHistory = 4096;  // context ring slots
    static constexpr uint32_t kWindow = 192;    // error magnitudes per predictor
    // The mode is decided after every slot that is kDecisionSlot mod kDecisionPeriod.
    static constexpr uint32_t kDecisionPeriod = 256;
    static constexpr uint32_t kDecisionSlot = 254;

    // The state that runs across segments of one call.
    struct Run {
        uint32_t mode = 2;  // 0 no prediction, 1 left neighbour, 2 the chosen predictor
        uint32_t chosen = 0;  // 0 left, 1 above, 2 gradient, 3 median
        uint32_t bias = 1;
        uint64_t sums = 0;  // of each predictor's error window, 16 bits each from predictor 0 up
        uint32_t k = 0;                 // error window position
        uint32_t slot = 0;              // context ring position
        std::array<uint32_t, 3> last{};  // the latest contexts
        // countX = sum over all contexts v of min(CX[v], 8).
        std::array<int32_t, 3> count{};
    };

    // What a run of bytes is predicted from: mode 0, mode 1, or mode 2's
    // chosen predictor (left, up, gradient, median: choices 0 to 3).
    enum class Guess : uint32_t { none, left, up, gradient, median };

    // A segment ends at a mode decision: prediction, which never reads the
    // counter tables, runs over it first, then the context counting.
    void predict(const uint8_t* in, uint8_t* out, size_t p, size_t count, size_t stride, Run& run);
    template <Guess kGuess, bool kFollowChoice>
    size_t predictRun(const uint8_t* in, uint8_t* out, size_t p, size_t j, size_t count, size_t stride, Run& run);
    void countContexts(size_t count, Run& run);
    static void countTable(uint8_t* table, uint16_t* ring, const uint16_t* contexts, size_t n, uint32_t slot,
                           int32_t& count);
    static void decideMode(Run& run);

    uint8_t* tables_;
    std::array<std::array<uint16_t, kHistory>, 3> contexts_{};
    // The error magnitudes of the four predictors, 16 bits each per position.
    std::array<uint64_t, kWindow> errors_{};
    // A segment's new contexts, one array per table.
    std::array<std::array<uint16_t, kDecisionPeriod>, 3> segment_{};
};

}  // namespace unqbz

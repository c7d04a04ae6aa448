// Filters of BlockType 0 sub-blocks: backward-adaptive byte-wise delta coding
// whose distance both sides choose from the bytes already reconstructed, so
// nothing about the choice is stored. The block decoder owns one filter,
// chosen by the model level: a DeltaFilter at level 0, a RecordFilter with the
// level's parameters otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

namespace unqbz {

// How much of a sub-block the filter found worth delta coding. Decoding does
// not depend on it; writers use it to decide whether to filter at all.
enum class FilterReport : uint32_t {
    none = 0,    // not worth it (or the filter gave up, see FilterResult::written)
    partly = 1,  // a small share delta coded
    mostly = 2,  // a large share delta coded
};

// The result of one filter pass over `length` bytes.
struct FilterResult {
    FilterReport report = FilterReport::none;
    // Output bytes written, all from the start: `length`, or fewer when the
    // filter gave up (input too short, or a delta scan that ended early with
    // little filtered). The bytes behind them are left as they were.
    uint32_t written = 0;
};

class BlockFilter {
public:
    virtual ~BlockFilter() = default;

    // Decodes src[0, length) into dst[0, length); src and dst must not
    // overlap. Reads nothing outside src[0, length), writes nothing outside
    // dst[0, length) and the first scratchNeeded() bytes of the scratch area
    // given at construction. Any input is safe.
    virtual FilterResult decodeFiltered(const uint8_t* src, uint32_t length, uint8_t* dst) = 0;

    // Bytes at the start of the scratch area the filter uses; other users of
    // that area place their data behind them.
    virtual uint32_t scratchNeeded() const = 0;
};

// Model level 0. Stateless; uses no scratch.
class DeltaFilter final : public BlockFilter {
public:
    // Inputs of this length or less are left unwritten (report none).
    static constexpr uint32_t kMaxUnfilteredLength = 9215;

    FilterResult decodeFiltered(const uint8_t* src, uint32_t length, uint8_t* dst) override;
    uint32_t scratchNeeded() const override { return 0; }
};

// The RecordFilter's constructor arguments, in the order the block decoder
// passes them.
struct RecordFilterParameters {
    uint32_t modelCount;      // stride models in use at the start, 1..10
    uint32_t reducedCount;    // min(this, modelCount) models once much has gone unfiltered
    uint32_t firstSegment;    // segment length after a change of model
    uint32_t maxSegment;      // longest segment
    uint32_t segmentStep;     // growth of a segment that keeps its model
    uint32_t strideArgument;  // source of maxStride (0: no stride search)
    bool clearExtra;          // also clear the two scratch areas behind the tables
};

inline constexpr RecordFilterParameters kRecordFilterLevel1{3, 3, 768, 8192, 1024, 0, false};
inline constexpr RecordFilterParameters kRecordFilterLevel2{10, 6, 600, 6719, 915, 48, true};

// Model levels 1 and 2: model 0 is no filtering, model i >= 1 delta coding at
// stride s_i (2, 3, 4, 8 and, at level 2, six strides chosen by a search over
// 5 .. maxStride - 1). Segments of the input are coded with one model, chosen
// by comparing how many novel residual pairs each model met. Its tables (one
// of 65536 byte counters per model) live at the start of the scratch area and
// are cleared by every call.
class RecordFilter final : public BlockFilter {
public:
    static constexpr uint32_t kMaxModels = 10;
    static constexpr uint32_t kTableBytes = 65536;

    // Throws ConstructionError for parameters that cannot run (see RecordFilterParameters)
    // or a scratch area smaller than scratchNeeded().
    RecordFilter(std::span<uint8_t> scratch, const RecordFilterParameters& parameters);

    FilterResult decodeFiltered(const uint8_t* src, uint32_t length, uint8_t* dst) override;
    uint32_t scratchNeeded() const override { return scratchNeeded_; }

    // Inputs shorter than this are left unwritten (report none): maxSegment + 3125.
    uint32_t minimumLength() const { return parameters_.maxSegment + 3125; }
    // Leading bytes copied unchanged: max(maxStride, 24).
    uint32_t headLength() const;
    // Candidate strides are 5 .. maxStride - 1; 0 means no stride search.
    uint32_t maxStride() const { return maxStride_; }
    const RecordFilterParameters& parameters() const { return parameters_; }
    uint8_t* tables() const { return tables_; }

private:
    RecordFilterParameters parameters_;
    uint32_t maxStride_;
    uint32_t scratchNeeded_;
    uint8_t* tables_;
};

// The filter of a model level (0..2) over the given scratch area. Throws ConstructionError
// for another level or a scratch area too small for it.
std::unique_ptr<BlockFilter> makeBlockFilter(uint32_t modelLevel, std::span<uint8_t> scratch);

}  // namespace unqbz

/*
 * Builds the block filter for a model level and runs its decoding passes. Construction derives the
 * stride limit, checks the parameters and reserves table space in the caller's scratch area.
 * Decoding then hands the bytes to the scan templates, and the record scan reads its settings back
 * from the filter.
 */
#include "transforms/record_filter.h"

#include <algorithm>

#include "platform/construction_error.h"
#include "transforms/filter_scan.h"

namespace unqbz {

namespace {

// maxStride from the constructor's stride argument: none with fewer than 5
// models, else the argument rounded down to a multiple of 8, OR 5, at most 53.
uint32_t maxStrideFor(const RecordFilterParameters& p) {
    if (p.modelCount < filter_scan::record::kSearchedFirstSlot) return 0;
    // Argument 48 gives 48 | 5 = 53.
    return std::min((p.strideArgument & ~7u) | 5u, filter_scan::record::kLargestMaxStride);
}

// Searched strides available for slots 5 .. modelCount (stride 8 is model 4's).
uint32_t candidateCount(uint32_t maxStride) {
    using namespace filter_scan::record;
    // Without this guard the unsigned subtraction would wrap for a maxStride of 0.
    if (maxStride <= kFirstCandidate) return 0;
    return maxStride - kFirstCandidate - (maxStride > kFixedSearchStride ? 1 : 0);
}

}  // namespace

FilterResult DeltaFilter::decodeFiltered(const uint8_t* src, uint32_t length, uint8_t* dst) {
    return filter_scan::deltaScan<filter_scan::Direction::decode>(src, length, dst);
}

// The filter keeps only a pointer into scratch, so that memory must outlive it.
RecordFilter::RecordFilter(std::span<uint8_t> scratch, const RecordFilterParameters& parameters)
    : parameters_(parameters), maxStride_(maxStrideFor(parameters)), scratchNeeded_(0), tables_(scratch.data()) {
    const RecordFilterParameters& p = parameters_;
    // Segments of 10240 bytes or more would let table counters pass 255.
    if (p.modelCount < 1 || p.modelCount > kMaxModels || p.firstSegment < 1 || p.segmentStep < 1 ||
        p.maxSegment < p.firstSegment || p.maxSegment >= 5 * 2048)
        throw ConstructionError();
    // A nonzero maxStride_ implies at least 5 models, so the subtraction cannot wrap. Level 2 has
    // 47 candidates for 6 slots.
    if (maxStride_ != 0 && candidateCount(maxStride_) < p.modelCount - (filter_scan::record::kSearchedFirstSlot - 1))
        throw ConstructionError();
    // The two extra areas are reserved only when strides are searched.
    if (p.clearExtra && maxStride_ == 0) throw ConstructionError();
    // Level 1 needs 4 tables, 262144 bytes; level 2 needs 13, 851968 bytes.
    scratchNeeded_ = (p.modelCount + 1 + (maxStride_ != 0 ? 2 : 0)) * kTableBytes;
    if (scratch.size() < scratchNeeded_) throw ConstructionError();
}

uint32_t RecordFilter::headLength() const { return std::max(maxStride_, filter_scan::record::kMinHead); }

FilterResult RecordFilter::decodeFiltered(const uint8_t* src, uint32_t length, uint8_t* dst) {
    return filter_scan::RecordScan<filter_scan::Direction::decode>(*this).run(src, length, dst);
}

std::unique_ptr<BlockFilter> makeBlockFilter(uint32_t modelLevel, std::span<uint8_t> scratch) {
    switch (modelLevel) {
        case 0: return std::make_unique<DeltaFilter>();
        case 1: return std::make_unique<RecordFilter>(scratch, kRecordFilterLevel1);
        case 2: return std::make_unique<RecordFilter>(scratch, kRecordFilterLevel2);
        default: throw ConstructionError();
    }
}

}  // namespace unqbz

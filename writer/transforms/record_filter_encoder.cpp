/*
 * Runs the filter scans in the encoding direction and packages the result for the block writer.
 * encodeFilterStage does the work for the other functions: it picks the delta scan or the record
 * scan by model level and reports how much was written. encodeFiltered turns an unusable result
 * into nullopt, recordFilterEncoder throws only for an incomplete one, and recordFilterRecipe
 * codes once in advance and keeps the result for the later encoder call.
 */
#include "writer/transforms/record_filter_encoder.h"

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <utility>

#include "transforms/filter_scan.h"

namespace unqbz::writer {

namespace {

using filter_scan::Direction;

uint32_t lengthOf(std::span<const uint8_t> data) {
    // The scans take a 32-bit length; without this check an input of 2^32 + 5 bytes would be coded
    // as 5 bytes.
    if (data.size() > 0xFFFFFFFFu) throw std::invalid_argument("filter input too long");
    return static_cast<uint32_t>(data.size());
}

}  // namespace

FilterEncoding encodeFilterStage(std::span<const uint8_t> data, uint32_t modelLevel) {
    const uint32_t length = lengthOf(data);
    FilterEncoding encoding;
    encoding.coded.resize(length);
    FilterResult result;
    if (modelLevel == 0) {
        result = filter_scan::deltaScan<Direction::encode>(data.data(), length, encoding.coded.data());
    } else if (modelLevel <= 2) {
        const RecordFilterParameters& parameters = modelLevel == 1 ? kRecordFilterLevel1 : kRecordFilterLevel2;
        // Declared before filter, so the tables outlive it.
        std::vector<uint8_t> scratch((parameters.modelCount + 3) * size_t{RecordFilter::kTableBytes});
        const RecordFilter filter(scratch, parameters);
        result = filter_scan::RecordScan<Direction::encode>(filter).run(data.data(), length, encoding.coded.data());
    } else {
        throw std::invalid_argument("model level above 2");
    }
    encoding.report = result.report;
    encoding.written = result.written;
    encoding.complete = result.written == length;
    // The buffer was sized for the full input; after an early stop, this cuts off the tail that
    // the scan never wrote.
    encoding.coded.resize(result.written);
    return encoding;
}

std::optional<std::vector<uint8_t>> encodeFiltered(std::span<const uint8_t> data, uint32_t modelLevel) {
    FilterEncoding encoding = encodeFilterStage(data, modelLevel);
    if (!encoding.complete || encoding.report == FilterReport::none) return std::nullopt;
    return std::move(encoding.coded);
}

TypeEncoder recordFilterEncoder(uint32_t modelLevel) {
    return [modelLevel](std::span<const uint8_t> output) {
        FilterEncoding encoding = encodeFilterStage(output, modelLevel);
        // A report of none still passes here, so this encoder accepts inputs for which
        // encodeFiltered returns nullopt.
        if (!encoding.complete) throw std::invalid_argument("the filter would leave output unwritten");
        return TypeEncoding{std::move(encoding.coded), {}, {}};
    };
}

std::optional<SubBlockRecipe> recordFilterRecipe(std::vector<uint8_t> bytes, uint32_t modelLevel, bool lzpPrePass) {
    std::optional<std::vector<uint8_t>> coded = encodeFiltered(bytes, modelLevel);
    if (!coded) return std::nullopt;
    // The coding is made once here; the block writer calls the encoder with
    // the same bytes (anything else is coded afresh).
    auto made = std::make_shared<const std::vector<uint8_t>>(std::move(*coded));
    // This copy must be made before bytes is moved into the recipe below. Shared ownership lets
    // copies of the encoder use the same two buffers.
    auto source = std::make_shared<const std::vector<uint8_t>>(bytes);
    TypeEncoder encoder = [made, source, modelLevel](std::span<const uint8_t> output) {
        // Compares contents, not addresses, so other output never gets the stored coding. The
        // coding is copied out, which lets the encoder be called again.
        if (std::ranges::equal(output, *source)) return TypeEncoding{*made, {}, {}};
        return recordFilterEncoder(modelLevel)(output);
    };
    return SubBlockRecipe::encoded(0, std::move(bytes), std::move(encoder), lzpPrePass);
}

}  // namespace unqbz::writer

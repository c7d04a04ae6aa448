#include "writer/codec/block_writer.h"

#include <algorithm>
#include <cassert>
#include <stdexcept>
#include <utility>

#include "writer/codec/lzp_encoder.h"
#include "writer/transforms/long_range_encoder.h"

namespace unqbz::writer {

namespace {

constexpr uint32_t kLengthBits = 25;
constexpr uint32_t kEndMarker = 0x1FFFFFF;
constexpr uint32_t kRingCapacity = 2048;

}  // namespace

void HeaderBitWriter::writeBits(uint32_t value, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i) {
        if (bitCount_ % 8 == 0) bytes_.push_back(0);
        if ((value >> i) & 1) bytes_.back() |= static_cast<uint8_t>(0x80 >> (bitCount_ % 8));
        ++bitCount_;
    }
}

namespace {

SubBlockRecipe recipe(SubBlockKind kind, uint32_t type, std::vector<uint8_t> bytes) {
    SubBlockRecipe r;
    r.kind = kind;
    r.type = type;
    r.decoded = std::move(bytes);
    return r;
}

}  // namespace

SubBlockRecipe SubBlockRecipe::stored(std::vector<uint8_t> bytes) {
    return recipe(SubBlockKind::stored, SubBlockRecipe{}.type, std::move(bytes));
}

SubBlockRecipe SubBlockRecipe::plain(std::vector<uint8_t> bytes) {
    return recipe(SubBlockKind::plain, 5, std::move(bytes));
}

SubBlockRecipe SubBlockRecipe::lzp(std::vector<uint8_t> bytes) { return recipe(SubBlockKind::lzp, 6, std::move(bytes)); }

SubBlockRecipe SubBlockRecipe::encoded(uint32_t type, std::vector<uint8_t> bytes, TypeEncoder encoder,
                                       bool lzpPrePass) {
    SubBlockRecipe r = recipe(SubBlockKind::encoded, type, std::move(bytes));
    r.encoder = std::move(encoder);
    r.lzpPrePass = lzpPrePass;
    return r;
}

SubBlockRecipe SubBlockRecipe::withRing(uint32_t index, uint32_t prefix) && {
    ring = true;
    ringIndex = index;
    prefixLength = prefix;
    return std::move(*this);
}

namespace {

// The history's pending regions point into the block being built; a build
// that throws must not leave them behind.
class PendingGuard {
public:
    explicit PendingGuard(LongRangeEncoder* history) : history_(history) {}
    ~PendingGuard() {
        if (history_ != nullptr) history_->dropPending();
    }
    PendingGuard(const PendingGuard&) = delete;
    PendingGuard& operator=(const PendingGuard&) = delete;
    void release() { history_ = nullptr; }

private:
    LongRangeEncoder* history_;
};

// Codes the sub-block's output as long-range match records into coded when
// its recipe asks for them and (for whereFound) the history predicts a match.
// Returns whether coded is what the type decoder must produce.
bool matchCode(const SubBlockRecipe& sub, uint32_t modelLevel, const LongRangeEncoder* history,
               std::vector<uint8_t>& coded) {
    const LongRangeRecipe& lr = sub.longRange;
    if (lr.use == LongRangeUse::off) return false;
    const bool codable = sub.kind == SubBlockKind::plain || sub.kind == SubBlockKind::lzp ||
                         sub.kind == SubBlockKind::encoded;
    if (!codable || modelLevel == 0 || history == nullptr) {
        if (lr.use == LongRangeUse::whereFound && (!codable || modelLevel == 0)) return false;
        throw std::invalid_argument("long-range coding needs a coded kind, model level 1 or 2 and the history");
    }
    if (history->history().empty()) {
        if (lr.use == LongRangeUse::always) throw std::invalid_argument("long-range coding with an empty history");
        return false;
    }
    LongRangeCoding coding = history->encode(sub.decoded, lr.minLength, lr.aligned);
    if (lr.use == LongRangeUse::whereFound && coding.matches == 0) return false;
    coded = std::move(coding.bytes);
    return true;
}

// The type's coding of what its decoder must produce. Match records may not
// suit a coding chosen for the plain bytes (text flags, a filter that would
// stop early on them): where matches are only wanted where found, such a
// sub-block is coded without them.
TypeEncoding encodeType(const SubBlockRecipe& sub, bool& matchCoded, const std::vector<uint8_t>& coded) {
    if (!sub.encoder) throw std::invalid_argument("encoded sub-block without an encoder");
    if (matchCoded && sub.longRange.use == LongRangeUse::whereFound) {
        try {
            return sub.encoder(coded);
        } catch (const std::invalid_argument&) {
            matchCoded = false;
        }
    }
    return sub.encoder(matchCoded ? coded : sub.decoded);
}

}  // namespace

BuiltBlock buildBlock(const BlockRecipe& recipe, uint32_t modelLevel, LongRangeEncoder* history) {
    if (recipe.subBlocks.empty()) throw std::invalid_argument("a block needs a sub-block");
    if (history != nullptr && (modelLevel == 0 || history->history().wide() != (modelLevel == 2)))
        throw std::invalid_argument("a long-range history of another model level");
    BuiltBlock built;
    // Pending regions point into built.decoded, so it must never move.
    size_t total = 0;
    for (const SubBlockRecipe& sub : recipe.subBlocks) total += sub.decoded.size() + (sub.ring ? sub.prefixLength : 0);
    built.decoded.reserve(total);
    [[maybe_unused]] const uint8_t* const outputBase = built.decoded.data();
    PendingGuard guard(history);
    // Output start and length of every sub-block so far, for ring references.
    std::vector<std::pair<size_t, size_t>> outputs;
    uint64_t consumed = 0;
    // Side bytes in the order the side reader loads them.
    std::vector<uint8_t> sideRead;

    for (size_t i = 0; i < recipe.subBlocks.size(); ++i) {
        const SubBlockRecipe& sub = recipe.subBlocks[i];
        std::vector<uint8_t> input;
        const std::vector<HeaderField>* fields = &sub.fields;
        TypeEncoding encoding;
        // What the type decoder must produce: the output, or its match records.
        std::vector<uint8_t> coded;
        bool matchCoded = matchCode(sub, modelLevel, history, coded);
        const std::vector<uint8_t>& typeOutput = matchCoded ? coded : sub.decoded;
        switch (sub.kind) {
            case SubBlockKind::stored:
            case SubBlockKind::plain: input = typeOutput; break;
            case SubBlockKind::lzp: input = encodeLzpBytes(typeOutput); break;
            case SubBlockKind::custom:
                input = sub.lzpPrePass ? encodeLzpBytes(sub.input) : sub.input;
                sideRead.insert(sideRead.end(), sub.side.begin(), sub.side.end());
                break;
            case SubBlockKind::encoded:
                encoding = encodeType(sub, matchCoded, coded);
                input = sub.lzpPrePass ? encodeLzpBytes(encoding.input) : std::move(encoding.input);
                fields = &encoding.fields;
                sideRead.insert(sideRead.end(), encoding.side.begin(), encoding.side.end());
                break;
        }
        const uint64_t length = input.size();
        if (length > kEndMarker) throw std::invalid_argument("sub-block too long for its length field");
        // Once input has been consumed, 0x1FFFFFF reads as the end of the block.
        if (consumed != 0 && length == kEndMarker) throw std::invalid_argument("length reads as the end");
        built.headerBits.writeBits(static_cast<uint32_t>(length), kLengthBits);

        const size_t start = built.decoded.size();
        if (sub.kind == SubBlockKind::stored) {
            if (sub.ring) throw std::invalid_argument("stored sub-blocks have no ring reference");
            built.headerBits.writeBits(0, 1);
        } else {
            built.headerBits.writeBits(1, 1);
            built.headerBits.writeBits(sub.type, 3);
            built.headerBits.writeBits(sub.ring ? 1 : 0, 1);
            if (sub.ring) {
                // The ring restarts at slot 0 once full; only slots below its
                // fill count can be named.
                const size_t m = outputs.size();
                const size_t fill = m == 0 ? 0 : (m - 1) % kRingCapacity + 1;
                if (sub.ringIndex >= fill) throw std::invalid_argument("ring index not below the fill count");
                const size_t source = m - fill + sub.ringIndex;
                if (sub.prefixLength > outputs[source].second)
                    throw std::invalid_argument("ring reference outside the earlier output");
                built.headerBits.writeBits(sub.ringIndex, 12);
                built.headerBits.writeBits(sub.prefixLength, kLengthBits);
                const size_t from = outputs[source].first;
                for (uint32_t k = 0; k < sub.prefixLength; ++k) built.decoded.push_back(built.decoded[from + k]);
            }
            if (sub.type == 0 || sub.type == 2) built.headerBits.writeBits(sub.lzpPrePass ? 1 : 0, 1);
            for (const HeaderField& f : *fields) built.headerBits.writeBits(f.value, f.width);
            if (modelLevel >= 1) {
                built.headerBits.writeBits(sub.longRangeFlag || matchCoded ? 1 : 0, 1);
                if (matchCoded) {
                    built.headerBits.writeBits(sub.longRange.aligned ? 1 : 0, 1);
                    built.headerBits.writeBits(sub.longRange.minLength - 1, 5);
                } else if (sub.longRangeFlag) {
                    built.headerBits.writeBits(0, 1);
                    built.headerBits.writeBits(0, 5);
                }
            }
        }
        const size_t ownStart = built.decoded.size();
        built.decoded.insert(built.decoded.end(), sub.decoded.begin(), sub.decoded.end());
        outputs.emplace_back(start, built.decoded.size() - start);
        // As the dispatcher does: the sub-block's own output (behind its ring
        // prefix) with its type, 0 for stored.
        if (history != nullptr)
            history->noteOutput(built.decoded.data() + ownStart, static_cast<uint32_t>(sub.decoded.size()),
                                sub.kind == SubBlockKind::stored ? 0 : sub.type);
        built.input.insert(built.input.end(), input.begin(), input.end());
        consumed += length;
    }
    if (consumed == 0) throw std::invalid_argument("a block must consume input before it can end");
    assert(built.decoded.data() == outputBase);
    if (history != nullptr) history->flushPending();
    guard.release();
    built.headerBits.writeBits(kEndMarker, kLengthBits);
    built.side.assign(sideRead.rbegin(), sideRead.rend());
    return built;
}

}  // namespace unqbz::writer

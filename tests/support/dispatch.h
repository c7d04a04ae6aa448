// One block dispatcher with its header bits, scratch and side data, set up
// as the solid decoder sets them up, for tests of the sub-block decoders.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "codec/bit_reader.h"
#include "codec/block_decoder.h"
#include "transforms/long_range.h"
#include "writer/codec/block_writer.h"

namespace unqbz::test {

class Dispatch {
public:
    static constexpr uint32_t kMaxBlock = 0xFFFFF;
    static constexpr uint32_t kCapacity = kMaxBlock + 4160;

    // Scratch starts filled with a pattern, so nothing may rely on zeros
    // there. At model levels 1 and 2 the dispatcher may get a long-range
    // history of its level.
    explicit Dispatch(uint32_t level = 0, bool withHistory = false)
        : history(withHistory ? LongRangeHistory::forModelLevel(level) : nullptr),
          scratch(kMaxBlock + 64, 0x5A5A5A5A),
          decoder(scratch, level, kMaxBlock, bits, history.get()) {}

    // Decodes input under the given header bits and side data (in memory
    // order, read backwards); the output lands in out.
    uint32_t run(const writer::HeaderBitWriter& header, const std::vector<uint8_t>& input,
                 uint32_t capacity = kCapacity, const std::vector<uint8_t>& sideData = {}) {
        bits = BitReader();  // a fresh reader: its failed flag is sticky
        bits.loadBits(header.bytes().data(), header.bitCount());
        side = sideData;
        sideReader.attach(side.data(), side.size(), true);
        decoder.setSideReader(&sideReader);
        out.assign(capacity, 0xEE);
        const uint32_t m = decoder.decodeSubBlocks(input.data(), static_cast<uint32_t>(input.size()), out.data(), capacity);
        out.resize(m);
        return m;
    }

    // A writer-built block with its own side data.
    uint32_t run(const writer::BuiltBlock& built, uint32_t capacity = kCapacity) {
        return run(built.headerBits, built.input, capacity, built.side);
    }

    // The same block as the worker threads decode it: decodeAhead, then
    // finishAhead, or the walk once more when decodeAhead could not decide.
    // ahead tells how decodeAhead ended.
    uint32_t runAhead(const writer::HeaderBitWriter& header, const std::vector<uint8_t>& input,
                      uint32_t capacity = kCapacity, const std::vector<uint8_t>& sideData = {}) {
        bits = BitReader();  // a fresh reader: its failed flag is sticky
        bits.loadBits(header.bytes().data(), header.bitCount());
        side = sideData;
        sideReader.attach(side.data(), side.size(), true);
        decoder.setSideReader(&sideReader);
        out.assign(capacity, 0xEE);
        spare.assign(capacity, 0xDD);
        const auto n = static_cast<uint32_t>(input.size());
        std::vector<AheadSubBlock> subBlocks;
        ahead = decoder.decodeAhead(input.data(), n, out.data(), capacity, subBlocks);
        uint32_t m = 0;
        if (ahead == AheadResult::complete) {
            uint8_t* block = nullptr;
            m = decoder.finishAhead(subBlocks, out.data(), spare.data(), capacity, block);
            if (m != 0 && block == spare.data()) out.swap(spare);
        } else if (ahead == AheadResult::again) {
            bits.restart();
            sideReader.attach(side.data(), side.size(), true);
            m = decoder.decodeSubBlocks(input.data(), n, out.data(), capacity);
        }
        out.resize(m);
        return m;
    }
    uint32_t runAhead(const writer::BuiltBlock& built, uint32_t capacity = kCapacity) {
        return runAhead(built.headerBits, built.input, capacity, built.side);
    }

    BitReader bits;
    std::unique_ptr<LongRangeHistory> history;
    std::vector<uint32_t> scratch;
    BlockDecoder decoder;
    std::vector<uint8_t> side;
    DirectionalBitReader sideReader;
    std::vector<uint8_t> out;
    std::vector<uint8_t> spare;
    AheadResult ahead = AheadResult::failed;
};

}  // namespace unqbz::test

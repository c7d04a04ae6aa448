// Round trips of input-chosen block recipes: the writer codes the blocks
// (every sub-block type, ring references, long-range matches, block LZP,
// stored payloads) into a solid stream and the decoder must give back
// exactly the bytes the writer put in. A mutated input stays a valid stream,
// so this reaches the corners of correct decoding that damaged streams never
// get to (odd lengths, buffer edges, rare codes).
// Byte 0: bits 0-1 model level (mod 3), bits 2-4 data check method. Then
// steps, each an op byte:
//   bits 0-3 kind: 0 stored, 1 plain, 2 lzp, 3 text, 4 audio, 5 record,
//     6 record with the LZP pre-pass, 7 x86, 8 x86 with the pre-pass,
//     9 x86 then record filtered, 10 columns, 11 fixed layout, 12 image,
//     13 end of block (a byte follows: bits 0-1 lzpMode (3: none), bits
//     2-5 lzpParam, bit 6 stored payload), 14-15 plain
//   bit 4 a ring reference (a byte: the sub-block index; 2 bytes: prefix length)
//   bit 5 long-range matches where found (bit 6 aligned; a byte: minLength)
// then, for kinds 3, 4, 10 and 12, a parameter byte (text flags, audio
// format and raw length, column count, image width - 1), a 2-byte length
// (little-endian) and that many bytes of output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "codec/solid_decoder.h"
#include "crypto/checksum.h"
#include "stream/stream.h"
#include "transforms/text_transform.h"
#include "writer/codec/block_writer.h"
#include "writer/codec/solid_writer.h"
#include "writer/transforms/audio_encoder.h"
#include "writer/transforms/columns_encoder.h"
#include "writer/transforms/image_encoder.h"
#include "writer/transforms/record_filter_encoder.h"
#include "writer/transforms/text_encoder.h"
#include "writer/transforms/x86_encoder.h"

namespace {

using Bytes = std::vector<uint8_t>;
using unqbz::writer::BlockRecipe;
using unqbz::writer::SubBlockRecipe;

class Reader {
public:
    explicit Reader(std::span<const uint8_t> data) : data_(data) {}
    bool done() const { return pos_ >= data_.size(); }
    uint8_t byte() { return pos_ < data_.size() ? data_[pos_++] : 0; }
    uint32_t word16() {
        const uint32_t low = byte();
        return low | (uint32_t{byte()} << 8);
    }
    Bytes bytes(size_t n) {
        n = std::min(n, data_.size() - pos_);
        Bytes b(data_.begin() + static_cast<std::ptrdiff_t>(pos_), data_.begin() + static_cast<std::ptrdiff_t>(pos_ + n));
        pos_ += n;
        return b;
    }

private:
    std::span<const uint8_t> data_;
    size_t pos_ = 0;
};

SubBlockRecipe subBlock(uint32_t kind, uint8_t parameter, Bytes bytes, uint32_t level) {
    using namespace unqbz::writer;
    switch (kind) {
        case 0: return SubBlockRecipe::stored(std::move(bytes));
        case 2: return SubBlockRecipe::lzp(std::move(bytes));
        case 3: {
            uint32_t flags = parameter == 0xFF ? chooseTextFlags(bytes) : parameter & ~unqbz::TextTransform::kSubstitution;
            if (!encodeText(bytes, flags)) flags = chooseTextFlags(bytes);
            return textSubBlock(std::move(bytes), flags);
        }
        case 4: {
            AudioLayout layout;
            layout.format = parameter & 3;
            layout.rawLength = std::min<uint32_t>((parameter >> 2) & 0x3F, static_cast<uint32_t>(bytes.size()));
            layout.wordLzp = level == 2 && (parameter & 0x80) != 0;
            return audioSubBlock(std::move(bytes), layout, level);
        }
        case 5:
        case 6:
            if (auto r = recordFilterRecipe(bytes, level, kind == 6)) return std::move(*r);
            break;
        case 7:
        case 8: return SubBlockRecipe::encoded(2, std::move(bytes), x86Encoder(), kind == 8);
        case 9:
            if (encodeFilterStage(bytes, level).complete)
                return SubBlockRecipe::encoded(2, std::move(bytes), x86FilteredEncoder(level));
            break;
        case 10: return SubBlockRecipe::encoded(3, std::move(bytes), columnsEncoder(parameter));
        case 11:
            if (encodeFixedLayout(bytes)) return SubBlockRecipe::encoded(3, std::move(bytes), fixedLayoutEncoder());
            break;
        case 12: return SubBlockRecipe::encoded(7, std::move(bytes), imageEncoder(parameter + 1u));
        default: break;
    }
    return SubBlockRecipe::plain(std::move(bytes));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const uint32_t level = (data[0] & 3) % 3;
    const uint32_t method = (data[0] >> 2) & 7;
    Reader in(std::span(data + 1, size - 1));

    // The writer's side: recipes it cannot express are not inputs.
    Bytes stream, expected;
    try {
        unqbz::writer::SolidStreamWriter writer(0, level, method, 0);
        BlockRecipe block;
        auto endBlock = [&](uint8_t flags) {
            if (block.subBlocks.empty()) return;
            block.lzpMode = (flags & 3) == 3 ? 0 : flags & 3;
            block.lzpParam = (flags >> 2) & 15;
            block.storedPayload = (flags & 0x40) != 0;
            writer.addBlock(block);
            block = BlockRecipe();
        };
        while (!in.done() && block.subBlocks.size() < 64) {
            const uint8_t op = in.byte();
            const uint32_t kind = op & 15;
            if (kind == 13) {
                endBlock(in.byte());
                continue;
            }
            std::optional<std::pair<uint32_t, uint32_t>> ring;
            if ((op & 0x10) != 0) {
                const uint32_t index = in.byte();
                ring = {index, in.word16()};
            }
            uint8_t minLength = 0;
            if ((op & 0x20) != 0) minLength = in.byte();
            const uint8_t parameter = (kind == 3 || kind == 4 || kind == 10 || kind == 12) ? in.byte() : 0;
            const size_t length = in.word16();
            SubBlockRecipe sub = subBlock(kind, parameter, in.bytes(length), level);
            if (ring) sub = std::move(sub).withRing(ring->first, ring->second);
            if ((op & 0x20) != 0 && level != 0)
                sub.longRange = {unqbz::writer::LongRangeUse::whereFound, (op & 0x40) != 0, 1u + minLength % 32};
            block.subBlocks.push_back(std::move(sub));
        }
        endBlock(3);
        stream = writer.finish();
        expected = writer.decoded();
    } catch (const std::exception&) {
        return 0;
    }

    unqbz::MemoryStream input;
    input.attach(stream.data(), stream.size());
    std::unique_ptr<unqbz::Checksum> check = unqbz::createChecksum(method);
    unqbz::SolidDecoder decoder(unqbz::SolidDecoder::maxBlockFor(0), level, input, check.get());
    if (decoder.begin() != 0) __builtin_trap();
    size_t at = 0;
    int32_t n;
    while ((n = decoder.decodeBlock(false)) > 0) {
        const auto got = static_cast<size_t>(n);
        if (got > expected.size() - at || !std::equal(decoder.output(), decoder.output() + got, expected.begin() + at))
            __builtin_trap();
        at += got;
    }
    if (n != 0 || at != expected.size() || decoder.verifyEnd() != 0) __builtin_trap();
    return 0;
}

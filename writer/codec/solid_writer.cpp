/*
 * Blocks are turned into stream bytes in two stages: framing runs block LZP, the BWT and the
 * post-BWT coder, and addFrame then range-codes the header and appends digests, payload and side
 * data to out_. The size model, check state and long-range history also carry over from block to
 * block, so encoding a block depends on those before it. Bytes reach out_ strictly in stream
 * order, and finish comes last because the value it writes sums up the frames added so far.
 */
#include "writer/codec/solid_writer.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "codec/solid_decoder.h"
#include "crypto/checksum.h"
#include "entropy/integer_codes.h"
#include "writer/codec/bwt.h"
#include "writer/codec/lzp_encoder.h"
#include "writer/codec/post_bwt_encoder.h"
#include "writer/entropy/integer_codes.h"
#include "writer/entropy/range_encoder.h"
#include "writer/transforms/long_range_encoder.h"

namespace unqbz::writer {

namespace {

void putLittleEndian32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The parts are hashed as one continuous message, with nothing between them to mark where one
// ends. A method for which createChecksum gives no object yields an empty digest, so the callers
// then insert no bytes.
std::vector<uint8_t> digestOf(uint32_t method, std::span<const std::span<const uint8_t>> parts) {
    std::unique_ptr<Checksum> check = createChecksum(method);
    if (!check) return {};
    check->reset();
    for (const auto& part : parts) check->update(part.data(), part.size());
    const uint8_t* digest = check->finish();
    return std::vector<uint8_t>(digest, digest + check->digestLength());
}

}  // namespace

std::vector<uint8_t> encodeBlockLength(uint32_t n) {
    if (n >= (1u << 30)) throw std::invalid_argument("block length beyond 30 bits");
    // The top two bits of the first byte hold the number of extra bytes, which leaves 30 bits for
    // n. For n = 300, extra is 1, the first byte is 0x40 | 1 = 0x41 and the second is 300 - 256 =
    // 0x2C.
    uint32_t extra = n < (1u << 6) ? 0 : n < (1u << 14) ? 1 : n < (1u << 22) ? 2 : 3;
    std::vector<uint8_t> out;
    out.push_back(static_cast<uint8_t>((extra << 6) | (n >> (8 * extra))));
    for (uint32_t i = extra; i-- > 0;) out.push_back(static_cast<uint8_t>(n >> (8 * i)));
    return out;
}

// maxBlock_ is declared ahead of checkState_ and sizeModel_, so it is already set when their
// initialisers read it. The size model gets one symbol per width class, enough for lengths up to
// maxBlock_.
SolidStreamWriter::SolidStreamWriter(uint32_t blockSizeCode, uint32_t modelLevel, uint32_t dataCheckMethod,
                                     uint32_t blockCheckMethod)
    : maxBlock_(SolidDecoder::maxBlockFor(blockSizeCode)),
      modelLevel_(modelLevel),
      dataCheckMethod_(dataCheckMethod),
      blockCheckMethod_(blockCheckMethod),
      checkState_(SolidDecoder::initialCheckState(maxBlock_)),
      sizeModel_(FrequencyModel::CoderLimits{}, bitLength(maxBlock_)),
      postBwt_(std::make_unique<PostBwtEncoder>()) {
    if (blockSizeCode > 62 || modelLevel > 2) throw std::invalid_argument("block size code or model level");
}

// Defined here, where PostBwtEncoder and LongRangeEncoder are complete types; the unique_ptr
// members cannot delete them from the header's forward declarations.
SolidStreamWriter::~SolidStreamWriter() = default;

BlockFrame SolidStreamWriter::frameBuilt(const BuiltBlock& built, uint32_t lzpMode, uint32_t lzpParam,
                                         bool storedPayload, std::vector<uint8_t> side) {
    BlockFrame frame;
    frame.headerBits = built.headerBits.bytes();
    frame.headerBitCount = built.headerBits.bitCount();
    frame.lzpMode = lzpMode;
    // The header carries the parameter in mode 2 only, but the data digest covers it in every
    // mode, so it must be 0 whenever it is not written.
    frame.lzpParam = lzpMode == 2 ? lzpParam : 0;
    frame.decoded = built.decoded;

    std::vector<uint8_t> sorted = lzpMode != 0 ? encodeLzpPasses(lzpMode, frame.lzpParam, built.input, maxBlock_) : built.input;
    // n counts the bytes after block LZP, which is what the BWT sorts, and not the decoded length.
    frame.n = static_cast<uint32_t>(sorted.size());
    std::vector<uint8_t> bwt = forwardBwt(sorted, frame.primary);
    if (storedPayload) {
        // A length of 0 in the header marks a stored payload, whose size is then n. This branch
        // leaves the post-BWT coder's state untouched.
        frame.payloadLength = 0;
        frame.payload = std::move(bwt);
    } else {
        frame.payload = postBwt_->encode(bwt);
        frame.payloadLength = static_cast<uint32_t>(frame.payload.size());
    }
    frame.sideLength = static_cast<uint32_t>(side.size());
    frame.side = std::move(side);
    return frame;
}

LongRangeEncoder* SolidStreamWriter::longRangeHistory() {
    if (modelLevel_ == 0) return nullptr;
    if (!longRange_) longRange_ = std::make_unique<LongRangeEncoder>(modelLevel_);
    return longRange_.get();
}

BlockFrame SolidStreamWriter::frameBlock(const BlockRecipe& recipe) {
    return frameBlock(buildBlock(recipe, modelLevel_, longRangeHistory()), recipe);
}

BlockFrame SolidStreamWriter::frameBlock(const BuiltBlock& built, const BlockRecipe& recipe) {
    std::vector<uint8_t> side = recipe.sideData;
    side.insert(side.end(), built.side.begin(), built.side.end());
    return frameBuilt(built, recipe.lzpMode, recipe.lzpParam, recipe.storedPayload, std::move(side));
}

void SolidStreamWriter::addFrame(const BlockFrame& f) {
    const std::vector<uint8_t> length = encodeBlockLength(f.n);
    out_.insert(out_.end(), length.begin(), length.end());

    // The coder appends straight to out_, so it must be flushed before the digest and payload are
    // inserted behind it.
    RangeEncoder coder(out_);
    encodeUniform(coder, f.n, f.primary);
    encodeWidthValue(coder, 20, f.headerBitCount);
    encodeBitString(coder, f.headerBits.data(), f.headerBitCount);
    encodeUniform(coder, 3, f.lzpMode);
    if (f.lzpMode == 2) encodeUniform(coder, 16, f.lzpParam);
    // Both lengths go through the same adaptive model, payload first. Swapping them would change
    // the model's state for the second length and for later blocks.
    encodeModelWidthValue(coder, sizeModel_, f.payloadLength);
    encodeModelWidthValue(coder, sizeModel_, f.sideLength);
    coder.flushEncoding();

    if (dataCheckMethod_ != 0) {
        uint8_t fields[6];
        putLittleEndian32(fields, f.primary);
        fields[4] = static_cast<uint8_t>(f.lzpMode);
        fields[5] = static_cast<uint8_t>(f.lzpParam);
        // The header bits as the decoder holds them: bits behind the last one are 0.
        std::vector<uint8_t> bits(f.headerBits);
        bits.resize((size_t{f.headerBitCount} + 7) / 8, 0);
        // Keeps the used high bits of the last byte. With 11 header bits there are two bytes and 3
        // bits in the second, so the mask is the low byte of 0xFF00 >> 3, which is 0xE0.
        if (f.headerBitCount % 8 != 0) bits.back() &= static_cast<uint8_t>(0xFF00u >> (f.headerBitCount % 8));
        // The digest takes the side data before the payload, although the stream stores the
        // payload first.
        const std::span<const uint8_t> parts[] = {
            {fields, 6},
            bits,
            f.side,
            f.payload,
        };
        std::vector<uint8_t> digest = digestOf(dataCheckMethod_, parts);
        if (f.corruptDigest && !digest.empty()) digest[digest.size() / 2] ^= 0x40;
        out_.insert(out_.end(), digest.begin(), digest.end());
    }
    out_.insert(out_.end(), f.payload.begin(), f.payload.end());
    out_.insert(out_.end(), f.side.begin(), f.side.end());
    // Uses the lengths the frame declares, so a field changed between framing and writing also
    // changes the end value.
    checkState_ = SolidDecoder::nextCheckState(checkState_, f.n, f.sideLength, f.primary);

    if (blockCheckMethod_ != 0) {
        const std::span<const uint8_t> parts[] = {f.decoded};
        const std::vector<uint8_t> digest = digestOf(blockCheckMethod_, parts);
        out_.insert(out_.end(), digest.begin(), digest.end());
    }
    decoded_.insert(decoded_.end(), f.decoded.begin(), f.decoded.end());
}

std::vector<uint8_t> SolidStreamWriter::addBlock(const BlockRecipe& recipe) {
    return addBuiltBlock(buildBlock(recipe, modelLevel_, longRangeHistory()), recipe);
}

std::vector<uint8_t> SolidStreamWriter::addBuiltBlock(const BuiltBlock& built, const BlockRecipe& recipe) {
    BlockFrame frame = frameBlock(built, recipe);
    // Testing n first keeps maxBlock_ - n from wrapping, and subtracting avoids an overflow in n +
    // sideLength.
    if (frame.n > maxBlock_ || frame.sideLength > maxBlock_ - frame.n)
        throw std::invalid_argument("block longer than maxBlock");
    addFrame(frame);
    return std::move(frame.decoded);
}

void SolidStreamWriter::addBytes(std::span<const uint8_t> data, const ChunkOptions& options) {
    // The default leaves 65536 bytes between a block's input and the limit that addBuiltBlock
    // applies to encoded data plus side data. With maxBlock_ = 0xFFFFF, a block takes 983039 input
    // bytes.
    const uint32_t blockBytes = options.blockBytes != 0 ? options.blockBytes : maxBlock_ - 65536;
    size_t pos = 0;
    while (pos < data.size()) {
        const size_t blockEnd = pos + std::min<size_t>(blockBytes, data.size() - pos);
        BlockRecipe recipe;
        recipe.lzpMode = options.lzpMode;
        recipe.lzpParam = options.lzpParam;
        recipe.storedPayload = options.storedPayload;
        // The last sub-block takes what is left: a 10-byte block with subBlockBytes = 4 gives
        // sub-blocks of 4, 4 and 2 bytes.
        const size_t step = options.subBlockBytes != 0 ? options.subBlockBytes : blockEnd - pos;
        for (size_t s = pos; s < blockEnd; s += step) {
            const size_t e = std::min(blockEnd, s + step);
            SubBlockRecipe sub;
            sub.kind = options.kind;
            sub.type = options.kind == SubBlockKind::lzp ? 6 : 5;
            sub.decoded.assign(data.begin() + static_cast<std::ptrdiff_t>(s), data.begin() + static_cast<std::ptrdiff_t>(e));
            sub.longRange = options.longRange;
            recipe.subBlocks.push_back(std::move(sub));
        }
        addBlock(recipe);
        pos = blockEnd;
    }
}

std::vector<uint8_t> SolidStreamWriter::finish() {
    // This is the same byte encodeBlockLength(0) gives, so a length of 0 is reserved for the end
    // of the stream.
    out_.push_back(0);
    for (int i = 3; i >= 0; --i) out_.push_back(static_cast<uint8_t>(checkState_ >> (8 * i)));
    return out_;
}

std::vector<uint8_t> writeSolidStream(std::span<const uint8_t> data, uint32_t blockSizeCode, uint32_t modelLevel,
                                      uint32_t dataCheckMethod, uint32_t blockCheckMethod,
                                      const ChunkOptions& options) {
    SolidStreamWriter w(blockSizeCode, modelLevel, dataCheckMethod, blockCheckMethod);
    w.addBytes(data, options);
    return w.finish();
}

}  // namespace unqbz::writer

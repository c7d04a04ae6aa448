#include "writer/codec/content_choice.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <optional>
#include <utility>

#include "writer/transforms/text_encoder.h"
#include "writer/transforms/audio_encoder.h"
#include "writer/transforms/record_filter_encoder.h"
#include "transforms/columns.h"
#include "writer/transforms/columns_encoder.h"
#include "writer/transforms/image_encoder.h"
#include "writer/transforms/x86_encoder.h"
#include "writer/transforms/long_range_encoder.h"

namespace unqbz::writer {

namespace {

std::vector<uint8_t> copyOf(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

SubBlockRecipe plainPiece(const FilePiece& piece, uint32_t) { return SubBlockRecipe::plain(copyOf(piece.bytes)); }
SubBlockRecipe storedPiece(const FilePiece& piece, uint32_t) { return SubBlockRecipe::stored(copyOf(piece.bytes)); }
SubBlockRecipe lzpPiece(const FilePiece& piece, uint32_t) { return SubBlockRecipe::lzp(copyOf(piece.bytes)); }

// Text with the flags that fit it (flags 0 code anything).
SubBlockRecipe textPiece(const FilePiece& piece, uint32_t) {
    return textSubBlock(copyOf(piece.bytes), chooseTextFlags(piece.bytes, piece.name));
}

// Audio: the samples of a PCM WAV file with its header as the raw prefix;
// other pieces of four bytes or more as 8-bit mono samples.
SubBlockRecipe audioPiece(const FilePiece& piece, uint32_t modelLevel) {
    if (std::optional<SubBlockRecipe> audio = pieceAsAudio(piece, modelLevel)) return std::move(*audio);
    if (piece.bytes.size() < 4) return plainPiece(piece, modelLevel);
    return audioSubBlock(copyOf(piece.bytes), AudioLayout{}, modelLevel);
}

// The record filter where the filter's own analysis finds delta coding worth
// it, else plain. The LZP pre-pass shortens long repeats before the block is
// sorted, but mostly costs more than it saves (kennedy.xls at level 2 packs
// into 24131 bytes with it, 18315 without), so only record-lzp asks for it.
template <bool lzpPrePass>
SubBlockRecipe recordPiece(const FilePiece& piece, uint32_t modelLevel) {
    if (std::optional<SubBlockRecipe> r = recordFilterRecipe(copyOf(piece.bytes), modelLevel, lzpPrePass))
        return std::move(*r);
    return plainPiece(piece, modelLevel);
}

// Bytes an order-1 model would need for data: a cheap stand-in for how well
// the block-sorting stages will do.
double order1Bytes(std::span<const uint8_t> data) {
    std::vector<uint32_t> pairs(65536, 0);
    std::vector<uint32_t> contexts(256, 0);
    for (size_t i = 1; i < data.size(); ++i) {
        ++pairs[data[i - 1] * 256u + data[i]];
        ++contexts[data[i - 1]];
    }
    double bits = 0;
    for (uint32_t k = 0; k < pairs.size(); ++k)
        if (pairs[k] != 0) bits -= pairs[k] * std::log2(static_cast<double>(pairs[k]) / contexts[k >> 8]);
    return bits / 8;
}

// The record filter where the filter itself finds delta coding worth it and
// its output looks cheaper to code by at least 1/32: on bitmaps such as fax
// pages it may report success for delta coded runs of zeros and yet break
// the patterns between them.
std::optional<SubBlockRecipe> worthwhileFilteredPiece(const FilePiece& piece, uint32_t modelLevel) {
    const std::optional<std::vector<uint8_t>> coded = encodeFiltered(piece.bytes, modelLevel);
    if (!coded || order1Bytes(*coded) >= order1Bytes(piece.bytes) * (31.0 / 32.0)) return std::nullopt;
    return recordFilterRecipe(copyOf(piece.bytes), modelLevel, false);
}

SubBlockRecipe x86Piece(const FilePiece& piece, uint32_t) {
    return SubBlockRecipe::encoded(2, copyOf(piece.bytes), x86Encoder());
}

// x86 converted and then record filtered, where the filter can code the piece.
SubBlockRecipe x86FilteredPiece(const FilePiece& piece, uint32_t modelLevel) {
    if (!encodeFilterStage(piece.bytes, modelLevel).complete) return x86Piece(piece, modelLevel);
    return SubBlockRecipe::encoded(2, copyOf(piece.bytes), x86FilteredEncoder(modelLevel));
}

// The record width that repeats best. Without one, a piece up to the column
// form's limit is copied (count 0); a longer one takes the fixed layout when
// that makes it shorter, else it is copied with count 1.
SubBlockRecipe columnsPiece(const FilePiece& piece, uint32_t) {
    uint32_t count = chooseColumnCount(piece.bytes);
    if (count == 1 && piece.bytes.size() <= kColumnFormLimit) {
        count = 0;
    } else if (count == 1) {
        const std::optional<std::vector<uint8_t>> fixed = encodeFixedLayout(piece.bytes);
        if (fixed && fixed->size() < piece.bytes.size())
            return SubBlockRecipe::encoded(3, copyOf(piece.bytes), fixedLayoutEncoder());
    }
    return SubBlockRecipe::encoded(3, copyOf(piece.bytes), columnsEncoder(count));
}

// Images of a known layout whose pixel data the piece reaches; plain otherwise.
SubBlockRecipe imagePiece(const FilePiece& piece, uint32_t modelLevel) {
    const std::optional<ImageLayout> layout = imageLayoutOf(piece.file);
    if (!layout || piece.offset + piece.bytes.size() <= layout->pixelOffset) return plainPiece(piece, modelLevel);
    return SubBlockRecipe::encoded(7, copyOf(piece.bytes), imageEncoder(layout->width));
}

// The type that suits the piece best, by what it (or its file) looks like.
SubBlockRecipe choosePiece(const FilePiece& piece, uint32_t modelLevel) {
    if (isX86Executable(piece.file)) return x86Piece(piece, modelLevel);
    if (imageLayoutOf(piece.file)) return imagePiece(piece, modelLevel);
    if (std::optional<SubBlockRecipe> audio = pieceAsAudio(piece, modelLevel)) return std::move(*audio);
    if (looksLikeText(piece.bytes)) return textPiece(piece, modelLevel);
    if (std::optional<SubBlockRecipe> filtered = worthwhileFilteredPiece(piece, modelLevel)) return std::move(*filtered);
    return plainPiece(piece, modelLevel);
}

struct NamedCoder {
    std::string_view name;
    PieceCoder coder;
};

const std::vector<NamedCoder>& coders() {
    static const std::vector<NamedCoder> table = {
        {"auto", choosePiece},
        {"plain", plainPiece},
        {"stored", storedPiece},
        {"lzp", lzpPiece},
        {"text", textPiece},
        {"audio", audioPiece},
        {"record", recordPiece<false>},
        {"record-lzp", recordPiece<true>},
        {"x86", x86Piece},
        {"x86-filtered", x86FilteredPiece},
        {"columns", columnsPiece},
        {"image", imagePiece},
    };
    return table;
}

}  // namespace

const PieceCoder* pieceCoderNamed(std::string_view name) {
    for (const NamedCoder& c : coders())
        if (c.name == name) return &c.coder;
    return nullptr;
}

std::vector<std::string> pieceCoderNames() {
    std::vector<std::string> names;
    for (const NamedCoder& c : coders()) names.emplace_back(c.name);
    return names;
}

void packFiles(SolidStreamWriter& stream, std::span<const PackedFile> files, const ChunkOptions& options,
               const PieceCoder& coder, const std::function<void()>& afterBlock) {
    const uint64_t blockBytes = options.blockBytes != 0 ? options.blockBytes : stream.maxBlock() - 65536;
    const uint64_t pieceLimit = options.subBlockBytes != 0 ? options.subBlockBytes : blockBytes;
    BlockRecipe recipe;
    recipe.lzpMode = options.lzpMode;
    recipe.lzpParam = options.lzpParam;
    recipe.storedPayload = options.storedPayload;
    uint64_t room = blockBytes;
    // A block is first built on a copy of the stream's long-range history;
    // the copy becomes the history only if that form of the block is written.
    LongRangeEncoder* const history = stream.longRangeHistory();
    std::unique_ptr<LongRangeEncoder> trial;

    auto flush = [&] {
        if (recipe.subBlocks.empty()) return;
        if (history != nullptr) {
            if (trial)
                *trial = *history;
            else
                trial = std::make_unique<LongRangeEncoder>(*history);
        }
        BuiltBlock built = buildBlock(recipe, stream.modelLevel(), trial.get());
        if (built.input.size() + built.side.size() + recipe.sideData.size() > stream.maxBlock()) {
            for (SubBlockRecipe& sub : recipe.subBlocks) sub = SubBlockRecipe::plain(std::move(sub.decoded));
            built = buildBlock(recipe, stream.modelLevel(), history);
        } else if (history != nullptr) {
            std::swap(*history, *trial);
        }
        stream.addBuiltBlock(built, recipe);
        if (afterBlock) afterBlock();
        recipe.subBlocks.clear();
        room = blockBytes;
    };

    for (const PackedFile& file : files) {
        for (uint64_t pos = 0; pos < file.bytes.size();) {
            const uint64_t n = std::min({file.bytes.size() - pos, room, pieceLimit});
            const FilePiece piece{file.bytes.subspan(pos, n), file.bytes, pos, file.name};
            SubBlockRecipe sub = coder(piece, stream.modelLevel());
            if (sub.longRange.use == LongRangeUse::off) sub.longRange = options.longRange;
            recipe.subBlocks.push_back(std::move(sub));
            pos += n;
            room -= n;
            if (room == 0) flush();
        }
    }
    flush();
}

}  // namespace unqbz::writer

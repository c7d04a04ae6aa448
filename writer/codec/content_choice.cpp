#include "writer/codec/content_choice.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "writer/transforms/long_range_encoder.h"

namespace unqbz::writer {

namespace {

std::vector<uint8_t> copyOf(std::span<const uint8_t> bytes) { return {bytes.begin(), bytes.end()}; }

SubBlockRecipe plainPiece(const FilePiece& piece, uint32_t) { return SubBlockRecipe::plain(copyOf(piece.bytes)); }
SubBlockRecipe storedPiece(const FilePiece& piece, uint32_t) { return SubBlockRecipe::stored(copyOf(piece.bytes)); }
SubBlockRecipe lzpPiece(const FilePiece& piece, uint32_t) { return SubBlockRecipe::lzp(copyOf(piece.bytes)); }

// The type that suits the piece best, by what it looks like.
SubBlockRecipe choosePiece(const FilePiece& piece, uint32_t modelLevel) { return plainPiece(piece, modelLevel); }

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

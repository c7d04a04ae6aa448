// Sub-block types chosen for file contents (test support and qbzpack): a
// named coder turns a piece of a file into one sub-block recipe, and
// packFiles cuts files into pieces and blocks.
//
//   const PieceCoder* coder = pieceCoderNamed("auto");   // or a type's name
//   packFiles(stream, files, options, *coder, [&] { /* after each block */ });
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "writer/codec/block_writer.h"
#include "writer/codec/solid_writer.h"

namespace unqbz::writer {

// One piece of a file, coded as one sub-block.
struct FilePiece {
    std::span<const uint8_t> bytes;  // the piece
    std::span<const uint8_t> file;   // the whole file it is part of
    uint64_t offset = 0;             // where the piece starts in file
    std::string_view name;           // the entry name
};

// Codes a piece as one sub-block whose output is exactly piece.bytes.
using PieceCoder = std::function<SubBlockRecipe(const FilePiece& piece, uint32_t modelLevel)>;

// "auto" chooses the type by content; "plain", "stored" and "lzp" force those
// kinds; a transform's name forces its type where it can code the piece (else
// the piece is plain): "record" (type 0; "record-lzp" with the LZP pre-pass).
// nullptr for an unknown name.
const PieceCoder* pieceCoderNamed(std::string_view name);
// The names pieceCoderNamed knows, for usage texts.
std::vector<std::string> pieceCoderNames();

struct PackedFile {
    std::string name;
    std::span<const uint8_t> bytes;
};

// Writes the files' bytes, in order, as blocks of sub-blocks made by coder:
// pieces of at most options.subBlockBytes bytes (0: no limit) that never span
// two files, and blocks of at most options.blockBytes decoded bytes (0:
// maxBlock - 65536) with options' block LZP and payload form, and
// options.longRange for the pieces whose coder asks for none. A block whose
// coded form would not fit maxBlock is written with plain sub-blocks (without
// long-range coding) instead; the stream's long-range history sees only the
// form that is written. afterBlock runs after each block is written.
void packFiles(SolidStreamWriter& stream, std::span<const PackedFile> files, const ChunkOptions& options,
               const PieceCoder& coder, const std::function<void()>& afterBlock = {});

}  // namespace unqbz::writer

// qbzpack: makes QBZ archives from files and folders, or from a JSON recipe
// that spells out entries, blocks and sub-blocks (for tests).
#include <iconv.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <span>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <termios.h>
#include <unistd.h>

#include "archive_builder.h"
#include "json.h"
#include "writer/codec/content_choice.h"
#include "writer/transforms/text_encoder.h"
#include "writer/crypto/archive_encryption.h"
#include "writer/stream/volume_writer.h"

namespace fs = std::filesystem;
using namespace qbzpack;
using unqbz::writer::BlockRecipe;
using unqbz::writer::ChunkOptions;
using unqbz::writer::FilePiece;
using unqbz::writer::LongRangeRecipe;
using unqbz::writer::LongRangeUse;
using unqbz::writer::PieceCoder;
using unqbz::writer::SubBlockKind;
using unqbz::writer::SubBlockRecipe;

namespace {

const char usage[] =
    "usage: qbzpack [options] ARCHIVE FILE-OR-FOLDER...\n"
    "       qbzpack --recipe RECIPE.json ARCHIVE\n"
    "  -l N     model level 0..2 (1)\n"
    "  -b N     block size code 0..62 (4)\n"
    "  -c D,B   data and block check methods 0..7 (2,7)\n"
    "  -a N     name alphabet 0 portable, 1 extended (default: extended when a name needs it)\n"
    "  -z N     block LZP mode 0..2 (0)      -p N  LZP parameter 0..15 (0)\n"
    "  -k KIND  sub-blocks: stored, plain or lzp over the files joined (plain), or a coder\n"
    "           per piece of each file: auto (chosen by content) or a type's name\n"
    "  -s N     bytes per sub-block (0: one per block)\n"
    "  -B N     input bytes per block (0: as many as fit)\n"
    "  -S       store the BWT output instead of coding it\n"
    "  -r MODE  long-range matches against earlier blocks at levels 1 and 2, where found:\n"
    "           off, on or aligned (on)      -m N  shortest match in words 1..32 (32)\n"
    "  -T HEX   entry time for every entry (MS-DOS date/time; default: each file's time)\n"
    "  -A N     attributes for every entry (default: read-only from the file's permissions)\n"
    "  -e NAME  code page the names of files are stored in, converted from UTF-8 (any\n"
    "           name iconv knows; default WINDOWS-1252); -e RAW stores their bytes as they are\n"
    "  --cipher N       encrypt with cipher N: 1 AES, 2 Blowfish, 3 CAST-128,\n"
    "                   4 triple DES, 5 Serpent, 6 Twofish\n"
    "  --hidden         do not record which cipher (the signature says 7)\n"
    "  --password TEXT  the password (default: asked for, without echo on a terminal;\n"
    "                   otherwise one line of standard input)\n"
    "  --salt HEX       the 16-byte salt (32 hex digits; default: random)\n"
    "  --volume-size N  split into volumes of N bytes (ARCHIVE.000, .001, ... after\n"
    "                   the first)\n"
    "Folders are packed with their files below them, named folder/...\n"
    "Prints the offsets of the stored block digests.\n";

// Ends the process at once with status 2. std::exit does not unwind the stack, so destructors of
// local objects do not run and anything that must be restored has to be restored before the call.
[[noreturn]] void fail(const std::string& what) {
    std::cerr << "qbzpack: " << what << "\n";
    std::exit(2);
}

// A file's name (UTF-8, as this system stores it) in the code page the
// archive keeps names in, as an archiver on that system would have stored it.
std::string storedName(const std::string& name, const std::string& codePage) {
    if (codePage == "RAW") return name;
    iconv_t cd = iconv_open(codePage.c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) fail("unknown code page " + codePage);
    // Four bytes per input byte, plus four, leave room for code pages that need more bytes than
    // UTF-8 does.
    std::string out(name.size() * 4 + 4, '\0');
    // iconv takes a non-const pointer, though it only reads the input through it.
    char* in = const_cast<char*>(name.data());
    size_t inLeft = name.size(), outLeft = out.size();
    char* at = out.data();
    // A result of -1 covers characters the code page lacks as well as malformed UTF-8. The
    // descriptor is closed before the result is tested, because fail does not return.
    const size_t done = iconv(cd, &in, &inLeft, &at, &outLeft);
    iconv_close(cd);
    if (done == static_cast<size_t>(-1))
        fail("the name " + name + " cannot be stored in " + codePage + " (choose another with -e, or -e RAW)");
    // outLeft is the unused part of the buffer. A two-byte "é" gets 12 bytes, uses one in
    // WINDOWS-1252 and leaves 11, so the name becomes one byte long.
    out.resize(out.size() - outLeft);
    return out;
}

std::vector<uint8_t> readFile(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) fail("cannot read " + p.string());
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Base 0 lets the prefix choose the base: 4096, 0x1000 and 010000 are the same number. The whole
// text must be used, and the range, both ends included, is checked before the value is narrowed to
// 32 bits.
uint32_t number(const std::string& text, uint32_t low, uint32_t high, const char* what) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, 0);
    if (text.empty() || *end != 0 || v < low || v > high) fail(std::string("bad ") + what + ": " + text);
    return static_cast<uint32_t>(v);
}

// How sub-blocks are made: one of the writer's own kinds, or a piece coder.
struct KindChoice {
    SubBlockKind kind = SubBlockKind::plain;
    // Set only together with SubBlockKind::encoded; null for the writer's own kinds.
    const PieceCoder* coder = nullptr;
};

// The four fixed names are tried first, so a piece coder of the same name could not be reached.
KindChoice kindOf(const std::string& name) {
    if (name == "stored") return {SubBlockKind::stored};
    if (name == "plain") return {SubBlockKind::plain};
    if (name == "lzp") return {SubBlockKind::lzp};
    if (name == "custom") return {SubBlockKind::custom};
    if (const PieceCoder* coder = unqbz::writer::pieceCoderNamed(name)) return {SubBlockKind::encoded, coder};
    fail("unknown sub-block kind " + name);
}

// Chunking options with the piece coder that -k or "kind" chose, if any.
// Long-range matches are used where found unless turned off.
struct PackChoice {
    PackChoice() { chunk.longRange.use = LongRangeUse::whereFound; }
    ChunkOptions chunk;
    // When null, packAll joins the files and cuts them up by chunk.kind; when set, the files go
    // through this coder one by one.
    const PieceCoder* coder = nullptr;
};

// -r and the packing "longRange": off, on (where found) or aligned.
void setLongRangeMode(LongRangeRecipe& lr, const std::string& mode) {
    if (mode == "off") lr.use = LongRangeUse::off;
    else if (mode == "on" || mode == "aligned") lr.use = LongRangeUse::whereFound;
    else fail("unknown long-range mode " + mode);
    // Assigned for every mode, so a later "on" or "off" undoes an earlier "aligned". minLength is
    // not touched, which lets -r and -m come in either order.
    lr.aligned = mode == "aligned";
}

// A sub-block's "longRange": off, always or found, with "aligned" and "minLength".
LongRangeRecipe subBlockLongRange(const Json& s) {
    LongRangeRecipe lr;
    const std::string use = s.stringOr("longRange", "off");
    if (use == "off") lr.use = LongRangeUse::off;
    else if (use == "always") lr.use = LongRangeUse::always;
    else if (use == "found") lr.use = LongRangeUse::whereFound;
    else fail("unknown long-range use " + use);
    lr.aligned = s.boolOr("aligned", false);
    // When the member is absent, the length LongRangeRecipe starts with stays.
    lr.minLength = static_cast<uint32_t>(s.intOr("minLength", lr.minLength));
    return lr;
}

// Packs the entries' bytes block by block, noting each block's digest position.
void packAll(ArchiveBuilder& builder, std::span<const unqbz::writer::PackedFile> files, const PackChoice& choice) {
    // A piece coder needs to know where each file begins and ends, so packFiles gets them
    // separately and reports each block through the callback. The path below drops these borders,
    // and one block can hold parts of several files.
    if (choice.coder) {
        unqbz::writer::packFiles(builder.stream(), files, choice.chunk, *choice.coder, [&] { builder.blockWritten(); });
        return;
    }
    std::vector<uint8_t> all;
    for (const auto& f : files) all.insert(all.end(), f.bytes.begin(), f.bytes.end());
    // Without a chosen size, blocks stay 65536 bytes below the stream's maximum. With a maximum of
    // 1048576, each takes 983040 bytes, and 2500000 bytes of input make two full blocks and one of
    // 533920.
    const uint32_t perBlock = choice.chunk.blockBytes != 0 ? choice.chunk.blockBytes : builder.stream().maxBlock() - 65536;
    // Empty input never enters the loop, so files without any bytes add no block.
    for (size_t pos = 0; pos < all.size(); pos += perBlock) {
        size_t n = std::min<size_t>(perBlock, all.size() - pos);
        builder.stream().addBytes(std::span<const uint8_t>(all.data() + pos, n), choice.chunk);
        builder.blockWritten();
    }
}

std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    std::string digits;
    // White space goes first, so the digits can be grouped freely: "3A 5C" gives two bytes. The
    // count has to be even after that.
    for (char c : hex)
        if (!std::isspace(static_cast<unsigned char>(c))) digits += c;
    if (digits.size() % 2) fail("odd hex string");
    for (size_t i = 0; i < digits.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Bytes given by a recipe object: "text" (+ "repeat"), "hex", "file" or
// "random" (count, with "seed").
std::vector<uint8_t> contentOf(const Json& j, const fs::path& base, bool required) {
    // The first member found, in the order text, hex, file, random, supplies the bytes and the
    // others are ignored. Without any of them the result is empty, or an error when content is
    // required.
    std::vector<uint8_t> out;
    if (const Json* t = j.find("text")) {
        const std::string& s = t->asString();
        // A repeat count of zero or less gives empty content.
        for (int64_t r = j.intOr("repeat", 1); r > 0; --r) out.insert(out.end(), s.begin(), s.end());
    } else if (const Json* h = j.find("hex")) {
        out = fromHex(h->asString());
    } else if (const Json* f = j.find("file")) {
        fs::path p = f->asString();
        // A relative path starts at base, not at the current directory.
        out = readFile(p.is_absolute() ? p : base / p);
    } else if (const Json* r = j.find("random")) {
        // The standard fixes the output of mt19937, so a seed gives the same bytes on every
        // platform. Each draw supplies one byte, its lowest eight bits.
        std::mt19937 gen(static_cast<uint32_t>(j.intOr("seed", 1)));
        out.resize(static_cast<size_t>(r->asInt()));
        for (auto& b : out) b = static_cast<uint8_t>(gen());
    } else if (required) {
        fail("no content (text, hex, file or random)");
    }
    return out;
}

// Works on its own copy of the choice and hands it back. Every member that is absent keeps the
// value that came in.
PackChoice chunkOptionsOf(const Json& j, PackChoice choice) {
    ChunkOptions& o = choice.chunk;
    if (const Json* k = j.find("kind")) {
        const KindChoice kind = kindOf(k->asString());
        o.kind = kind.kind;
        // Kind and coder change together; otherwise a built-in kind would leave an earlier coder
        // in force, and packAll looks at the coder first.
        choice.coder = kind.coder;
    }
    o.subBlockBytes = static_cast<uint32_t>(j.intOr("subBlockBytes", o.subBlockBytes));
    o.blockBytes = static_cast<uint32_t>(j.intOr("blockBytes", o.blockBytes));
    o.lzpMode = static_cast<uint32_t>(j.intOr("lzpMode", o.lzpMode));
    o.lzpParam = static_cast<uint32_t>(j.intOr("lzpParam", o.lzpParam));
    o.storedPayload = j.boolOr("storedPayload", o.storedPayload);
    if (const Json* lr = j.find("longRange")) setLongRangeMode(o.longRange, lr->asString());
    o.longRange.minLength = static_cast<uint32_t>(j.intOr("minLength", o.longRange.minLength));
    return choice;
}

ArchiveOptions archiveOptionsOf(const Json& j, ArchiveOptions o) {
    o.modelLevel = static_cast<uint32_t>(j.intOr("level", o.modelLevel));
    o.blockSizeCode = static_cast<uint32_t>(j.intOr("blockSizeCode", o.blockSizeCode));
    o.dataCheckMethod = static_cast<uint32_t>(j.intOr("dataCheck", o.dataCheckMethod));
    o.blockCheckMethod = static_cast<uint32_t>(j.intOr("blockCheck", o.blockCheckMethod));
    // An absent member keeps -1, which lets the builder pick the alphabet from the names.
    o.alphabet = static_cast<int>(j.intOr("alphabet", o.alphabet));
    return o;
}

// Builds one block exactly as the recipe spells it out. The order inside the loop matters: a text
// or piece coder replaces the whole sub-block, so ring, custom and long-range settings are applied
// after it, or they would be lost.
BlockRecipe blockOf(const Json& j, const fs::path& base, uint32_t modelLevel) {
    BlockRecipe block;
    block.lzpMode = static_cast<uint32_t>(j.intOr("lzpMode", 0));
    block.lzpParam = static_cast<uint32_t>(j.intOr("lzpParam", 0));
    block.storedPayload = j.boolOr("storedPayload", false);
    if (const Json* side = j.find("sideHex")) block.sideData = fromHex(side->asString());
    for (const Json& s : j["subBlocks"].items()) {
        SubBlockRecipe sub;
        const KindChoice kind = kindOf(s.stringOr("kind", "plain"));
        sub.kind = kind.kind;
        // Content may be missing for a custom sub-block, which brings its own bytes, and for one
        // with "ring".
        sub.decoded = contentOf(s, base, sub.kind != SubBlockKind::custom && !s.has("ring"));
        // A starting value only: the coders return a complete recipe with its own type, and custom
        // sub-blocks must name theirs.
        sub.type = sub.kind == SubBlockKind::lzp ? 6 : 5;
        // "textFlags" comes before the coder of "kind", so when both are given only the text coder
        // runs.
        if (const Json* flags = s.find("textFlags")) {
            sub = unqbz::writer::textSubBlock(std::move(sub.decoded), static_cast<uint32_t>(flags->asInt()));
        } else if (kind.coder) {
            const std::vector<uint8_t> bytes = std::move(sub.decoded);
            sub = (*kind.coder)(FilePiece{bytes, bytes, 0, s.stringOr("name", "")}, modelLevel);
        }
        if (const Json* ring = s.find("ring")) {
            sub.ring = true;
            // at() throws when the array has fewer than two numbers, and main reports that as an
            // error.
            sub.ringIndex = static_cast<uint32_t>(ring->items().at(0).asInt());
            sub.prefixLength = static_cast<uint32_t>(ring->items().at(1).asInt());
        }
        if (sub.kind == SubBlockKind::custom) {
            // Read with operator[], so a custom sub-block without "type" is an error; the other
            // custom members may be left out.
            sub.type = static_cast<uint32_t>(s["type"].asInt());
            sub.input = fromHex(s.stringOr("inputHex", ""));
            // Replaces whatever contentOf returned, so a custom sub-block's decoded bytes come
            // from "decodedHex" alone, and are empty without it.
            sub.decoded = fromHex(s.stringOr("decodedHex", ""));
            sub.lzpPrePass = s.boolOr("lzpPrePass", false);
            if (const Json* fields = s.find("fields"))
                for (const Json& f : fields->items())
                    sub.fields.push_back({static_cast<uint32_t>(f.items().at(0).asInt()), static_cast<uint32_t>(f.items().at(1).asInt())});
        }
        sub.longRangeFlag = s.boolOr("longRangeFlag", false);
        // Only "longRange" itself brings these settings in; "aligned" or "minLength" without it
        // have no effect on the sub-block. When it is absent, the settings from above stay.
        if (s.has("longRange")) sub.longRange = subBlockLongRange(s);
        block.subBlocks.push_back(std::move(sub));
    }
    return block;
}

// Encryption and splitting, applied to the finished archive.
struct Sealing {
    // Empty when the archive is not encrypted.
    std::optional<unqbz::writer::EncryptionOptions> encryption;
    uint32_t volumeSize = 0;  // 0: one file
};

// The password from standard input: without echo on a terminal, otherwise
// its first line.
std::string readPassword() {
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    struct termios saved {};
    if (terminal) {
        // The prompt goes to standard error, which keeps it out of the report that writeArchive
        // prints on standard output.
        std::cerr << "Password: " << std::flush;
        ::tcgetattr(STDIN_FILENO, &saved);
        // Starts from the current settings and clears only the echo bit, so line editing goes on
        // working. saved stays unchanged for restoring them.
        struct termios quiet = saved;
        quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string password;
    std::getline(std::cin, password);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The Enter key was not echoed either, so the cursor is still on the prompt's line.
        std::cerr << "\n";
    }
    // getline removes only the line feed, so a piped line ending in CR LF would otherwise leave
    // the CR in the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    // Tested after the terminal is restored, since fail ends the process and would leave echo off.
    if (password.empty()) fail("empty password");
    return password;
}

// Finishes the archive in a fixed order: digest changes, encryption, splitting. built is a private
// copy, so the bytes and offsets can be changed in place.
void writeArchive(const fs::path& out, BuiltArchive built, const std::vector<size_t>& flipDigests, const Sealing& sealing) {
    for (size_t b : flipDigests) {
        // Blocks count from 0. With a block check method that stores no digest the list is empty,
        // so every number fails here.
        if (b >= built.blockDigestOffsets.size()) fail("no block digest " + std::to_string(b));
        // Inverts the lowest bit of the digest's first byte, so the digest no longer matches.
        // Naming a block twice would turn the bit back.
        built.bytes[built.blockDigestOffsets[b]] ^= 0x01;
    }
    if (sealing.encryption) {
        // Comes after the changes above because the digest offsets count in the unencrypted bytes.
        // The report then needs them moved: a stream at 50 is printed as 82.
        built.bytes = unqbz::writer::encryptArchive(built.bytes, *sealing.encryption);
        // Offsets in the ciphertext: behind the salt and the check block.
        built.streamOffset += 32;
        for (size_t& o : built.blockDigestOffsets) o += 32;
    }
    std::vector<std::string> names;
    if (sealing.volumeSize != 0) {
        names = unqbz::writer::writeVolumes(out.string(), unqbz::writer::splitIntoVolumes(built.bytes, sealing.volumeSize));
    } else {
        std::ofstream file(out, std::ios::binary);
        file.write(reinterpret_cast<const char*>(built.bytes.data()), static_cast<std::streamsize>(built.bytes.size()));
        if (!file) fail("cannot write " + out.string());
    }
    // Size and offsets refer to the archive as a whole, even when it has been split into volumes.
    std::cout << out.string() << ": " << built.bytes.size() << " bytes, stream at " << built.streamOffset
              << ", block digests at";
    for (size_t o : built.blockDigestOffsets) std::cout << ' ' << o;
    std::cout << "\n";
    // The list is empty when no splitting was asked for, and a single volume needs no list.
    if (names.size() > 1) {
        std::cout << names.size() << " volumes:";
        for (const std::string& n : names) std::cout << ' ' << n;
        std::cout << "\n";
    }
}

// Checks and completes the encryption choice: a password is asked for when
// none was given.
Sealing sealingOf(std::optional<uint32_t> cipher, bool hidden, std::optional<std::string> password, uint32_t volumeSize,
                  const std::optional<std::string>& salt) {
    Sealing s;
    s.volumeSize = volumeSize;
    // Zero means no splitting. The command line has already checked the range, but a size from a
    // recipe is first checked here.
    if (volumeSize != 0 && volumeSize < 6) fail("a volume holds at least 6 bytes");
    if (!cipher) {
        // Settings that would do nothing without a cipher are refused, not silently dropped.
        if (hidden || password || salt) fail("--hidden, --password and --salt need --cipher");
        return s;
    }
    // Refers to the options inside s, so filling e completes the result that is returned.
    unqbz::writer::EncryptionOptions& e = s.encryption.emplace();
    e.cipher = static_cast<unqbz::CipherId>(*cipher);
    e.hidden = hidden;
    // May wait for input, so it is reached only once a cipher has been chosen.
    e.password = password ? *password : readPassword();
    // readPassword refuses an empty line itself; this covers an empty password from the command
    // line or a recipe.
    if (e.password.empty()) fail("empty password");
    if (!salt) {
        unqbz::writer::randomiseSalt(e);
        return s;
    }
    const std::vector<uint8_t> bytes = fromHex(*salt);
    // The 32 digits make 16 bytes, and the sizes must agree because the copy below fills e.salt
    // without a check of its own.
    if (bytes.size() != e.salt.size()) fail("--salt takes 32 hex digits");
    std::copy(bytes.begin(), bytes.end(), e.salt.begin());
    // Applies to a given salt only, as the random one has returned above. With a recorded cipher
    // the signature settles the choice, so other matches do not matter.
    if (hidden && !unqbz::writer::onlyOneCipherMatches(e))
        fail("with this salt another cipher passes the password check too; the hidden cipher would be ambiguous");
    return s;
}

// Recipe: {"level", "blockSizeCode", "dataCheck", "blockCheck", "alphabet",
//  "entries": [{"name", content or "size", "time", "attributes"}],
//  "blocks": [{"lzpMode", "lzpParam", "storedPayload", "sideHex",
//              "subBlocks": [{"kind", content, "ring": [index, prefix],
//                             "longRange": "off"/"always"/"found", "aligned", "minLength"} ...]}],
//  (a sub-block with "textFlags" is a text sub-block coded with those flags),
//  or without "blocks" the entry contents packed with "kind",
//  "subBlockBytes", "blockBytes", "lzpMode", "lzpParam", "storedPayload",
//  "longRange" ("off", "on" or "aligned"; on by default), "minLength";
//  "corruptBlockDigests": [block numbers], "corruptDataDigests": [block numbers],
//  "cipher": 1..6, "hiddenCipher": bool, "password", "salt" (hex), "volumeSize"}
int runRecipe(const fs::path& recipePath, const fs::path& out) {
    std::vector<uint8_t> text = readFile(recipePath);
    Json recipe;
    try {
        // The view is needed only during the parse; the resulting tree holds its own strings.
        recipe = Json::parse(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
    } catch (const JsonError& e) {
        fail(e.what());
    }
    // Files named in the recipe are looked up next to it, wherever the program is started.
    fs::path base = recipePath.parent_path();
    ArchiveOptions options = archiveOptionsOf(recipe, {});
    ArchiveBuilder builder(options);
    std::vector<unqbz::writer::EntryLayout> entries;
    std::vector<uint8_t> contents;
    for (const Json& e : recipe["entries"].items()) {
        unqbz::writer::EntryLayout entry;
        entry.name = e["name"].asString();
        std::vector<uint8_t> data = contentOf(e, base, false);
        // A given "size" goes into the directory even when it differs from the content's length;
        // without it the content's length is used, which is 0 if there is none.
        entry.size = e.has("size") ? static_cast<uint64_t>(e["size"].asInt()) : data.size();
        // The default is a constant and not the clock, so a recipe without times gives the same
        // directory on each run.
        entry.time = static_cast<uint32_t>(e.intOr("time", 0x3A5C7BE9));
        entry.attributes = static_cast<uint8_t>(e.intOr("attributes", 0));
        // Joined in entry order; only the branch without "blocks" packs these bytes.
        contents.insert(contents.end(), data.begin(), data.end());
        entries.push_back(std::move(entry));
    }
    std::vector<size_t> corruptData;
    if (const Json* c = recipe.find("corruptDataDigests"))
        for (const Json& b : c->items()) corruptData.push_back(static_cast<size_t>(b.asInt()));
    if (const Json* blocks = recipe.find("blocks")) {
        size_t number = 0;
        for (const Json& b : blocks->items()) {
            auto frame = builder.stream().frameBlock(blockOf(b, base, options.modelLevel));
            // The data digest is spoilt between framing and adding, while the frame can still be
            // changed. Block digests are instead altered in the finished bytes, by writeArchive.
            frame.corruptDigest = std::find(corruptData.begin(), corruptData.end(), number) != corruptData.end();
            builder.stream().addFrame(frame);
            builder.blockWritten();
            ++number;
        }
    } else {
        std::vector<unqbz::writer::PackedFile> files;
        size_t at = 0;
        for (const auto& e : entries) {
            // The joined bytes are shared out by the declared sizes, not by which entry supplied
            // them, and the last ones may run short. Two entries of size 10 over 12 bytes get 10
            // and 2.
            const size_t n = std::min<size_t>(e.size, contents.size() - at);
            files.push_back({e.name, std::span<const uint8_t>(contents.data() + at, n)});
            at += n;
        }
        packAll(builder, files, chunkOptionsOf(recipe, {}));
    }
    std::vector<size_t> flips;
    if (const Json* c = recipe.find("corruptBlockDigests"))
        for (const Json& b : c->items()) flips.push_back(static_cast<size_t>(b.asInt()));
    std::optional<uint32_t> cipher;
    if (recipe.has("cipher")) cipher = static_cast<uint32_t>(recipe["cipher"].asInt());
    std::optional<std::string> password;
    if (recipe.has("password")) password = recipe["password"].asString();
    std::optional<std::string> salt;
    if (recipe.has("salt")) salt = recipe["salt"].asString();
    const Sealing sealing = sealingOf(cipher, recipe.boolOr("hiddenCipher", false), password,
                                      static_cast<uint32_t>(recipe.intOr("volumeSize", 0)), salt);
    // finish needs every block to be written and noted, so it runs only after both branches above.
    writeArchive(out, builder.finish(entries), flips, sealing);
    return 0;
}

// Walks a folder depth first and lists its files under names joined with "/". A plain file is
// listed under the name it was given, and a folder without files adds nothing.
void gather(const fs::path& path, const std::string& name, std::vector<std::pair<std::string, fs::path>>& files) {
    if (fs::is_directory(path)) {
        std::vector<fs::path> children;
        for (auto& e : fs::directory_iterator(path)) children.push_back(e.path());
        // directory_iterator gives no particular order; sorting makes the order of entries in the
        // archive repeatable.
        std::sort(children.begin(), children.end());
        for (auto& c : children) gather(c, name + "/" + c.filename().string(), files);
    } else {
        files.emplace_back(name, path);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "-h" || args[0] == "--help") {
        std::cout << usage;
        // Calling without arguments shows the same text as asking for help, but counts as an
        // error.
        return args.empty() ? 2 : 0;
    }
    // Errors thrown below, such as those from Json, the file system or number conversion, end as
    // one message and status 2.
    try {
        // Recognised only as the first argument, and it takes no other options: all settings come
        // from the recipe.
        if (args[0] == "--recipe") {
            if (args.size() != 3) fail("--recipe takes a recipe and an archive name");
            return runRecipe(args[1], args[2]);
        }
        ArchiveOptions options;
        PackChoice choice;
        ChunkOptions& chunk = choice.chunk;
        // Optional, because 0 is a valid time and a valid attribute value and must differ from not
        // given.
        std::optional<uint32_t> time, attributes, cipher;
        std::string codePage = "WINDOWS-1252";
        std::optional<std::string> password, salt;
        bool hidden = false;
        uint32_t volumeSize = 0;
        std::vector<std::string> names;
        for (size_t i = 0; i < args.size(); ++i) {
            const std::string& a = args[i];
            // Moves i on, so the loop does not see the value again. The next argument is taken
            // whatever it looks like, even with a leading "-". The reference a still names the
            // option afterwards.
            auto value = [&]() -> std::string {
                if (i + 1 >= args.size()) fail("option " + a + " needs a value");
                return args[++i];
            };
            if (a == "-l") options.modelLevel = number(value(), 0, 2, "model level");
            else if (a == "-b") options.blockSizeCode = number(value(), 0, 62, "block size code");
            else if (a == "-c") {
                std::string v = value();
                size_t comma = v.find(',');
                // Both methods are required: "2,7" is cut at the comma into data check 2 and block
                // check 7.
                if (comma == std::string::npos) fail("-c takes D,B");
                options.dataCheckMethod = number(v.substr(0, comma), 0, 7, "check method");
                options.blockCheckMethod = number(v.substr(comma + 1), 0, 7, "check method");
            } else if (a == "-a") options.alphabet = static_cast<int>(number(value(), 0, 1, "alphabet"));
            else if (a == "-z") chunk.lzpMode = number(value(), 0, 2, "LZP mode");
            else if (a == "-p") chunk.lzpParam = number(value(), 0, 15, "LZP parameter");
            else if (a == "-k") {
                const KindChoice kind = kindOf(value());
                chunk.kind = kind.kind;
                // Also clears the coder of an earlier -k, so the last one given decides.
                choice.coder = kind.coder;
            }
            else if (a == "-s") chunk.subBlockBytes = number(value(), 0, 0x1FFFFFE, "sub-block size");
            else if (a == "-B") chunk.blockBytes = number(value(), 0, 0x1FFFFFF, "block bytes");
            else if (a == "-S") chunk.storedPayload = true;
            else if (a == "-r") setLongRangeMode(chunk.longRange, value());
            else if (a == "-m") chunk.longRange.minLength = number(value(), 1, 32, "match length");
            else if (a == "-T") time = number(value(), 0, 0xFFFFFFFF, "time");
            else if (a == "-A") attributes = number(value(), 0, 7, "attributes");
            else if (a == "-e") codePage = value();
            else if (a == "--cipher") cipher = number(value(), 1, 6, "cipher");
            else if (a == "--hidden") hidden = true;
            else if (a == "--password") password = value();
            else if (a == "--salt") salt = value();
            else if (a == "--volume-size") volumeSize = number(value(), 6, 0xFFFFFFFF, "volume size");
            else if (!a.empty() && a[0] == '-') fail("unknown option " + a);
            else names.push_back(a);
        }
        // The first name is the archive and the rest are inputs; options may stand anywhere among
        // them.
        if (names.size() < 2) fail("need an archive name and at least one file or folder");
        std::vector<std::pair<std::string, fs::path>> files;
        for (size_t i = 1; i < names.size(); ++i) {
            fs::path p = names[i];
            if (!fs::exists(p)) fail("no such file or folder: " + names[i]);
            // Made absolute and normalised first, so "." is stored under the folder's real name.
            std::string base = fs::absolute(p).lexically_normal().filename().string();
            // A path ending in a slash has an empty last part: "/data/docs/" becomes "/data/docs"
            // through parent_path and gives "docs".
            if (base.empty()) base = fs::absolute(p).lexically_normal().parent_path().filename().string();
            gather(p, base, files);
        }
        if (files.empty()) fail("nothing to pack");
        // Settled before any file is read, so wrong options or an empty password stop the run
        // before the packing work.
        const Sealing sealing = sealingOf(cipher, hidden, password, volumeSize, salt);
        ArchiveBuilder builder(options);
        std::vector<unqbz::writer::EntryLayout> entries;
        // Owns the file bytes that packed only refers to, so it has to live until packAll returns.
        std::vector<std::vector<uint8_t>> contents;
        std::vector<unqbz::writer::PackedFile> packed;
        for (auto& [name, path] : files) {
            // This reference lasts only for the current round, as the next emplace_back may move
            // the elements.
            std::vector<uint8_t>& data = contents.emplace_back(readFile(path));
            struct stat st;
            ::stat(path.c_str(), &st);
            unqbz::writer::EntryLayout e;
            e.name = storedName(name, codePage);
            e.size = data.size();
            e.time = time ? *time : dosTimeOf(st.st_mtime);
            // Without -A the value is 1 when the owner may not write the file, else 0: mode 0444
            // gives 1 and 0644 gives 0.
            e.attributes = static_cast<uint8_t>(attributes ? *attributes : ((st.st_mode & S_IWUSR) ? 0 : 1));
            entries.push_back(std::move(e));
        }
        // Filled once contents has stopped growing. The packer gets the UTF-8 names, while the
        // directory holds the converted ones.
        for (size_t i = 0; i < files.size(); ++i) packed.push_back({files[i].first, contents[i]});
        packAll(builder, packed, choice);
        writeArchive(names[0], builder.finish(entries), {}, sealing);
    } catch (const std::exception& e) {
        fail(e.what());
    }
    return 0;
}

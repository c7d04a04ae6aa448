// Archives of every feature made by the writer, damaged at random, and a
// runner for many program runs at once with a time limit: for the mutation
// test and for the comparison of thread counts.
//
// A new feature is one more row of archiveMakers(): a function from the model
// level to the blocks of an archive, and optionally how the archive is sealed
// (cipher, volume size). The entries are cut from the blocks' decoded bytes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "e2e/e2e_support.h"
#include "stream/volume_stream.h"
#include "support/sample_files.h"
#include "transforms/audio_decoder.h"
#include "writer/archive/directory_writer.h"
#include "writer/codec/solid_writer.h"
#include "writer/crypto/archive_encryption.h"
#include "writer/stream/volume_writer.h"
#include "writer/transforms/audio_encoder.h"
#include "writer/transforms/columns_encoder.h"
#include "writer/transforms/image_encoder.h"
#include "writer/transforms/record_filter_encoder.h"
#include "writer/transforms/text_encoder.h"
#include "writer/transforms/x86_encoder.h"

extern char** environ;

namespace unqbz::test {

using writer::BlockRecipe;
using writer::LongRangeUse;
using writer::SubBlockRecipe;
using Bytes = std::vector<uint8_t>;

inline const std::string kPassword = "mutated but sealed";

// ------------------------------------------------------------------ content

inline Bytes prose(size_t n, uint32_t seed) {
    static const char* const words[] = {"the", "archive", "Block", "sorting", "of", "and", "Data", "is",
                                        "stream", "a", "decoder", "with", "Text", "models", "in", "order"};
    std::mt19937 gen(seed);
    std::string s;
    size_t line = 0;
    while (s.size() < n) {
        const std::string word = words[gen() % 16];
        s += word;
        line += word.size() + 1;
        if (gen() % 11 == 0) s += ',';
        if (line > 60) {
            s += gen() % 3 == 0 ? "\r\n" : "\n";
            line = 0;
        } else {
            s += ' ';
        }
    }
    s.resize(n);
    return Bytes(s.begin(), s.end());
}

inline Bytes binary(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b;
    while (b.size() < n) {
        switch (gen() % 3) {
            case 0: b.insert(b.end(), 1 + gen() % 300, static_cast<uint8_t>(gen())); break;
            case 1:
                for (uint32_t k = 1 + gen() % 200; k-- > 0;) b.push_back(static_cast<uint8_t>(gen()));
                break;
            default:
                if (b.size() > 64) {
                    const size_t from = gen() % (b.size() - 32), length = 8 + gen() % 24;
                    for (size_t k = 0; k < length; ++k) b.push_back(b[from + k]);
                }
        }
    }
    b.resize(n);
    return b;
}

// Little-endian samples of a sum of tones, in the audio decoder's format.
inline Bytes samples(size_t frames, uint32_t format, uint32_t seed) {
    const bool wide = (format & AudioDecoder::kSixteenBit) != 0;
    const uint32_t channels = (format & AudioDecoder::kStereo) != 0 ? 2 : 1;
    std::mt19937 gen(seed);
    Bytes b;
    for (size_t i = 0; i < frames; ++i)
        for (uint32_t c = 0; c < channels; ++c) {
            const double t = static_cast<double>(i);
            const double v = 0.5 * std::sin(t * 0.031 + c) + 0.2 * std::sin(t * 0.17) + (gen() % 100) / 2000.0;
            if (wide) {
                const auto s = static_cast<uint16_t>(static_cast<int16_t>(std::lround(v * 30000)));
                b.push_back(static_cast<uint8_t>(s));
                b.push_back(static_cast<uint8_t>(s >> 8));
            } else {
                b.push_back(static_cast<uint8_t>(std::lround(v * 120) + 128));
            }
        }
    return b;
}

// Records of `width` bytes as tables hold them: a counter, a value that moves
// slowly, a flag and constant text.
inline Bytes records(uint32_t width, size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    Bytes b;
    for (uint32_t i = 0; b.size() < n; ++i) {
        const auto value = static_cast<uint32_t>(30000 + 2000 * std::sin(i / 300.0) + gen() % 5);
        const uint8_t fields[] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(value),
                                  static_cast<uint8_t>(value >> 8), static_cast<uint8_t>((i / 50) & 3)};
        for (uint32_t k = 0; k < width && b.size() < n; ++k)
            b.push_back(k < std::size(fields) ? fields[k] : static_cast<uint8_t>('a' + k % 26));
    }
    return b;
}

// Machine code of a kind: short instructions between calls and jumps (E8,
// E9) to a few dozen routines, their displacements relative to the next
// instruction, as the x86 filter expects.
inline Bytes machineCode(size_t n, uint32_t seed) {
    static const uint8_t opcodes[] = {0x55, 0x89, 0xE5, 0x8B, 0x45, 0x48, 0x83, 0xEC, 0xC3, 0x5D,
                                      0x0F, 0x85, 0x74, 0x31, 0xC0, 0x50, 0x8D, 0x04, 0x24, 0x90};
    std::mt19937 gen(seed);
    std::vector<uint32_t> routines(40);
    for (uint32_t& r : routines) r = static_cast<uint32_t>(gen() % n);
    Bytes b;
    while (b.size() < n) {
        if (gen() % 4 == 0) {
            b.push_back(gen() % 5 == 0 ? 0xE9 : 0xE8);
            const uint32_t displacement = routines[gen() % routines.size()] - static_cast<uint32_t>(b.size() + 4);
            for (int k = 0; k < 4; ++k) b.push_back(static_cast<uint8_t>(displacement >> (8 * k)));
        } else {
            for (uint32_t k = 1 + gen() % 6; k-- > 0;)
                b.push_back(gen() % 8 == 0 ? static_cast<uint8_t>(gen()) : opcodes[gen() % std::size(opcodes)]);
        }
    }
    b.resize(n);
    return b;
}

inline Bytes chessGame() {
    const std::string games = readAll(sourceDir() / "tests" / "data" / "games.pgn");
    return Bytes(games.begin(), games.end());
}

inline Bytes joined(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
    return all;
}

// ------------------------------------------------------------------ sub-blocks

inline SubBlockRecipe text(Bytes bytes) {
    const uint32_t flags = writer::chooseTextFlags(bytes);
    return writer::textSubBlock(std::move(bytes), flags);
}

inline SubBlockRecipe audio(Bytes bytes, uint32_t format, uint32_t rawLength, uint32_t level) {
    writer::AudioLayout layout;
    layout.format = format;
    layout.rawLength = rawLength;
    layout.wordLzp = level == 2 && format == 3;
    return writer::audioSubBlock(std::move(bytes), layout, level);
}

// Type 0; throws where the filter would not code the bytes (report 0).
inline SubBlockRecipe filtered(Bytes bytes, uint32_t level, bool lzpPrePass) {
    std::optional<SubBlockRecipe> sub = writer::recordFilterRecipe(std::move(bytes), level, lzpPrePass);
    if (!sub) throw std::invalid_argument("the record filter leaves these bytes as they are");
    return std::move(*sub);
}

inline SubBlockRecipe x86(Bytes bytes, bool lzpPrePass = false) {
    return SubBlockRecipe::encoded(2, std::move(bytes), writer::x86Encoder(), lzpPrePass);
}

// Type 2 converted and then record filtered.
inline SubBlockRecipe x86Staged(Bytes bytes, uint32_t level, bool lzpPrePass = false) {
    return SubBlockRecipe::encoded(2, std::move(bytes), writer::x86FilteredEncoder(level), lzpPrePass);
}

inline SubBlockRecipe columns(Bytes bytes, uint32_t count) {
    return SubBlockRecipe::encoded(3, std::move(bytes), writer::columnsEncoder(count));
}

inline SubBlockRecipe fixedLayout(Bytes bytes) { return SubBlockRecipe::encoded(3, std::move(bytes), writer::fixedLayoutEncoder()); }

inline SubBlockRecipe image(Bytes bytes, uint32_t width) {
    return SubBlockRecipe::encoded(7, std::move(bytes), writer::imageEncoder(width));
}

// Long-range coded at model levels 1 and 2; at level 0 the sub-block as it is.
inline SubBlockRecipe far(SubBlockRecipe sub, uint32_t level, LongRangeUse use, bool aligned, uint32_t minLength) {
    if (level > 0) sub.longRange = {use, aligned, minLength};
    return sub;
}

// ------------------------------------------------------------------ makers

// How the archive is sealed: a cipher (none: plain), hidden or named in the
// signature, and a volume size (0: one file).
struct Sealing {
    CipherId cipher = CipherId::none;
    bool hidden = false;
    uint32_t volumeSize = 0;
};

struct ArchiveMaker {
    const char* feature;
    std::function<std::vector<BlockRecipe>(uint32_t level)> blocks;
    std::function<Sealing(uint32_t level)> sealing = [](uint32_t) { return Sealing{}; };
};

// Many kinds in few blocks: the content behind the ciphers and volumes.
inline std::vector<BlockRecipe> mixedBlocks(uint32_t level) {
    return std::vector<BlockRecipe>{
        BlockRecipe({text(prose(6000, 31)), audio(samples(1500, 3, 32), 3, 0, level), SubBlockRecipe::lzp(binary(4000, 33)),
                     SubBlockRecipe::stored(binary(1000, 34)), SubBlockRecipe::plain(prose(2000, 35)).withRing(0, 400)},
                    2, 1),
        BlockRecipe({SubBlockRecipe::plain(binary(3000, 36))}, 1, 4, true), BlockRecipe({text(prose(3000, 37))})};
}

template <typename T>
inline T byLevel(uint32_t level, T zero, T one, T two) {
    return level == 0 ? zero : level == 1 ? one : two;
}

inline const std::vector<ArchiveMaker>& archiveMakers() {
    static const std::vector<ArchiveMaker> makers = {
        {"stored",
         [](uint32_t) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::stored(prose(9000, 1)), SubBlockRecipe::stored(binary(7000, 2))}),
                 BlockRecipe({SubBlockRecipe::stored(binary(12000, 3))})};
         }},
        {"plain",
         [](uint32_t) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::plain(prose(10000, 4)), SubBlockRecipe::plain(binary(8000, 5))}),
                 BlockRecipe({SubBlockRecipe::plain(binary(6000, 6)), SubBlockRecipe::plain(prose(3000, 7)).withRing(0, 700),
                              SubBlockRecipe::plain(binary(2000, 8)).withRing(1, 1500)})};
         }},
        {"lzp",
         [](uint32_t) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::lzp(prose(14000, 9)), SubBlockRecipe::lzp(binary(9000, 10))}),
                 BlockRecipe({SubBlockRecipe::lzp(binary(5000, 11)), SubBlockRecipe::lzp(prose(2000, 12)).withRing(0, 300)})};
         }},
        {"blockLzp1",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::plain(prose(12000, 13)), SubBlockRecipe::lzp(binary(6000, 14))}, 1, 5 * level),
                 BlockRecipe({SubBlockRecipe::plain(binary(9000, 15))}, 1, 15 - level)};
         }},
        {"blockLzp2",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::plain(prose(12000, 16)), SubBlockRecipe::stored(binary(3000, 17))}, 2, level),
                 BlockRecipe({SubBlockRecipe::lzp(binary(8000, 18))}, 2, 3 + level)};
         }},
        {"storedPayload",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::plain(prose(9000, 19)), SubBlockRecipe::lzp(binary(5000, 20))}, 0, 0, true),
                 BlockRecipe({SubBlockRecipe::plain(binary(7000, 21))}, level == 0 ? 0 : 1, 2, true)};
         }},
        {"text",
         [](uint32_t) {
             return std::vector<BlockRecipe>{BlockRecipe({text(prose(15000, 22)), text(chessGame()), text(prose(4000, 23))}),
                                             BlockRecipe({text(prose(9000, 24)), SubBlockRecipe::plain(binary(2000, 25))})};
         }},
        {"audio",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({audio(samples(3001, 0, 26), 0, 0, level), audio(samples(2500, 1, 27), 1, 44, level)}),
                 BlockRecipe({audio(samples(2003, 2, 28), 2, 0, level), audio(samples(2400, 3, 29), 3, 12, level),
                              SubBlockRecipe::plain(binary(1500, 30))})};
         }},
        {"mixed", mixedBlocks},
        {"recordFilter",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({filtered(records(3, 18000, 40), level, false), SubBlockRecipe::plain(prose(3000, 41)),
                              filtered(records(2, 16000, 42), level, false)}),
                 // Wider records at level 2; code the filter leaves as it is.
                 BlockRecipe({filtered(records(level == 2 ? 24 : 4, 16000, 43), level, false),
                              SubBlockRecipe::encoded(0, machineCode(12000, 44), writer::recordFilterEncoder(level))},
                             level == 2 ? 1 : 0, 6)};
         }},
        {"recordFilterLzp",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({filtered(records(4, 16000, 45), level, true),
                              filtered(records(level == 2 ? 13 : 2, 16000, 46), level, true)},
                             1, 3 + level),
                 BlockRecipe({filtered(records(3, 12000, 47), level, true), SubBlockRecipe::lzp(binary(3000, 48))})};
         }},
        {"x86",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({x86(machineCode(24000, 50)), x86(machineCode(8000, 51), true), x86(prose(3000, 52)),
                              x86(machineCode(511, 53))}),
                 BlockRecipe({SubBlockRecipe::plain(binary(2000, 54)), x86(machineCode(9000, 55)).withRing(0, 700)}, 2, level)};
         }},
        {"x86Staged",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({x86Staged(records(4, 16000, 56), level), x86Staged(records(2, 16000, 57), level, true)}),
                 BlockRecipe({x86Staged(records(3, 12000, 58), level), x86Staged(machineCode(12000, 59), level)})};
         }},
        {"columns",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({columns(records(7, 14000, 60), 7), columns(records(13, 9100, 61), 13), columns(prose(2000, 62), 2),
                              columns(binary(3000, 63), 0)}),
                 BlockRecipe({columns(records(37, 8000, 64), 37), columns(binary(200, 65), 255)}, 1, level)};
         }},
        {"fixedLayout",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({fixedLayout(records(5, 20000, 66)), fixedLayout(prose(9000, 67))}),
                 BlockRecipe({fixedLayout(machineCode(10000, 68)), SubBlockRecipe::plain(prose(1000, 69))}, 0, 0, level == 2)};
         }},
        {"image",
         [](uint32_t level) {
             return std::vector<BlockRecipe>{
                 BlockRecipe({image(smoothPicture(80, 60, 70), 80), image(smoothPicture(33, 40, 71), 33), image(binary(2000, 72), 0)}),
                 BlockRecipe({image(smoothPicture(120, 30, 73), 120), image(prose(1500, 74), 4095)}, level == 1 ? 1 : 0, 2)};
         }},
        // Later blocks repeat earlier ones; the test checks that the matches
        // are really used.
        {"longRange",
         [](uint32_t level) {
             const Bytes a = prose(12000, 80), b = binary(8000, 81), c = prose(3000, 82);
             const Bytes fresh = prose(4000, 83);
             return std::vector<BlockRecipe>{
                 BlockRecipe({SubBlockRecipe::plain(a), SubBlockRecipe::lzp(b), SubBlockRecipe::stored(c)}),
                 BlockRecipe({far(SubBlockRecipe::plain(a), level, LongRangeUse::always, false, 4),
                              far(SubBlockRecipe::lzp(b), level, LongRangeUse::whereFound, true, 1),
                              far(SubBlockRecipe::plain(fresh), level, LongRangeUse::whereFound, false, 32),
                              SubBlockRecipe::stored(binary(1000, 84))}),
                 BlockRecipe({far(text(joined({c, Bytes(a.begin(), a.begin() + 5000)})), level, LongRangeUse::whereFound, false, 8),
                              far(SubBlockRecipe::plain(joined({Bytes(b.begin() + 1000, b.end()), fresh})), level,
                                  LongRangeUse::always, true, 16)},
                             level == 2 ? 2 : 0, 1)};
         }},
        {"encrypted16", mixedBlocks,
         [](uint32_t level) { return Sealing{byLevel(level, CipherId::aes, CipherId::serpent, CipherId::twofish)}; }},
        {"encrypted8", mixedBlocks,
         [](uint32_t level) { return Sealing{byLevel(level, CipherId::blowfish, CipherId::cast128, CipherId::tripleDes)}; }},
        {"encryptedHidden", mixedBlocks,
         [](uint32_t level) { return Sealing{byLevel(level, CipherId::serpent, CipherId::tripleDes, CipherId::aes), true}; }},
        // Volumes that cut the directory, and some that cut the blocks.
        {"split", mixedBlocks, [](uint32_t level) { return Sealing{CipherId::none, false, byLevel(level, 40u, 2500u, 4000u)}; }},
        // The first volume size cuts the salt.
        {"splitEncrypted", mixedBlocks,
         [](uint32_t level) {
             return Sealing{byLevel(level, CipherId::aes, CipherId::blowfish, CipherId::twofish), level == 2,
                            byLevel(level, 20u, 1500u, 3000u)};
         }},
    };
    return makers;
}

// Data and block check methods; every method in both places, and always one
// of CRC32, MD5, SHA1 or SHA256 so that no damage passes by chance.
inline constexpr std::array<std::pair<uint32_t, uint32_t>, 8> kChecks = {
    {{0, 7}, {1, 6}, {2, 0}, {3, 5}, {4, 2}, {5, 1}, {6, 4}, {7, 3}}};

// The encrypted archive: signature, salt, then the ciphertext, which starts
// with the check block; plain offset p (5 or more) sits at p + kPlainShift.
inline constexpr size_t kSignatureBytes = 5;
inline constexpr size_t kCipherTextStart = 21;
inline constexpr size_t kPlainShift = 32;
inline constexpr size_t kUnit = 16;
inline constexpr size_t kVolumeHeaderBytes = 5;

struct MadeArchive {
    std::string feature;
    uint32_t level = 0;
    uint32_t dataCheck = 0;
    Bytes plain;                                      // the archive before encryption and split
    std::optional<writer::EncryptionOptions> cipher;  // how it is encrypted
    uint32_t volumeSize = 0;                          // 0: one file
    std::map<std::string, std::string> files;
    size_t streamOffset = 0;           // where the directory ends and the solid stream starts
    std::vector<size_t> lengthFields;  // offsets of the blocks' length fields, the final 0 included
    size_t solidSize = 0;
    size_t solidSizeWithoutLongRange = 0;  // 0 when no sub-block asks for long-range coding

    // The plain archive as written to disk: encrypted, then cut into volumes.
    std::vector<Bytes> volumes(const Bytes& plainBytes) const {
        const Bytes sealed = cipher ? writer::encryptArchive(plainBytes, *cipher) : plainBytes;
        return volumeSize == 0 ? std::vector<Bytes>{sealed} : writer::splitIntoVolumes(sealed, volumeSize);
    }
    // The first byte that damage may touch: the ciphertext of an encrypted archive.
    size_t firstDamageable() const { return cipher ? kCipherTextStart : 0; }
    // The first plain byte that damage at a sealed offset can change: a
    // damaged ciphertext unit garbles that unit and the next.
    size_t plainOffset(size_t sealed) const {
        if (!cipher) return sealed;
        return sealed < kSignatureBytes + kPlainShift ? 0 : kSignatureBytes + (sealed - kSignatureBytes - kPlainShift) / kUnit * kUnit;
    }
    // Where volume k's data start among the sealed bytes.
    size_t volumeStart(size_t k) const { return k == 0 ? 0 : volumeSize + (k - 1) * (volumeSize - kVolumeHeaderBytes); }
    std::vector<std::string> argsFor(const std::string& command, const fs::path& archive) const {
        std::vector<std::string> args = {command, archive.string(), "-y", "-ns", "-tout"};
        if (cipher) args.push_back("-np" + kPassword);
        return args;
    }
};

inline std::vector<BlockRecipe> withoutLongRange(std::vector<BlockRecipe> blocks) {
    for (BlockRecipe& block : blocks)
        for (SubBlockRecipe& sub : block.subBlocks) sub.longRange = {};
    return blocks;
}

inline bool usesLongRange(const std::vector<BlockRecipe>& blocks) {
    for (const BlockRecipe& block : blocks)
        for (const SubBlockRecipe& sub : block.subBlocks)
            if (sub.longRange.use != LongRangeUse::off) return true;
    return false;
}

inline writer::EncryptionOptions encryptionOf(const Sealing& sealing, uint32_t seed) {
    writer::EncryptionOptions o;
    o.cipher = sealing.cipher;
    o.hidden = sealing.hidden;
    o.password = kPassword;
    // A fixed salt; for the hidden cipher one under which only the right
    // cipher passes the check, as the writer draws it.
    std::mt19937 gen(seed);
    do {
        for (auto& b : o.salt) b = static_cast<uint8_t>(gen());
        for (auto& b : o.checkFiller) b = static_cast<uint8_t>(gen());
    } while (o.hidden && !writer::onlyOneCipherMatches(o));
    return o;
}

inline MadeArchive makeArchive(const ArchiveMaker& maker, uint32_t level, std::pair<uint32_t, uint32_t> checks, uint32_t seed) {
    MadeArchive made;
    made.feature = maker.feature;
    made.level = level;
    made.dataCheck = checks.first;
    const Sealing sealing = maker.sealing(level);
    if (sealing.cipher != CipherId::none) made.cipher = encryptionOf(sealing, seed);
    made.volumeSize = sealing.volumeSize;
    const std::vector<BlockRecipe> blocks = maker.blocks(level);
    writer::SolidStreamWriter stream(0, level, checks.first, checks.second);
    std::vector<size_t> starts;
    for (const BlockRecipe& block : blocks) {
        starts.push_back(stream.bytes().size());
        stream.addBlock(block);
    }
    if (level > 0 && usesLongRange(blocks)) {
        writer::SolidStreamWriter unmatched(0, level, checks.first, checks.second);
        for (const BlockRecipe& block : withoutLongRange(blocks)) unmatched.addBlock(block);
        made.solidSizeWithoutLongRange = unmatched.finish().size();
    }
    // Entries cut from the decoded bytes: in folders, one of them empty.
    const Bytes decoded = stream.decoded();
    const std::vector<std::string> names = {"a.txt", "docs/b.txt", "empty", "docs/deep/c.bin", "d.dat"};
    const size_t cuts[] = {0, decoded.size() * 2 / 5, decoded.size() * 3 / 5, decoded.size() * 3 / 5,
                           decoded.size() * 4 / 5, decoded.size()};
    writer::ArchiveLayout layout;
    layout.blockSizeCode = 0;
    layout.modelLevel = level;
    layout.dataCheckMethod = checks.first;
    layout.blockCheckMethod = checks.second;
    for (size_t i = 0; i < names.size(); ++i) {
        made.files[names[i]] = std::string(decoded.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                                           decoded.begin() + static_cast<std::ptrdiff_t>(cuts[i + 1]));
        layout.entries.push_back({names[i], 0, fixtureTime, cuts[i + 1] - cuts[i]});
    }
    made.plain = writer::writeHeaderAndDirectory(layout);
    made.streamOffset = made.plain.size();
    for (size_t s : starts) made.lengthFields.push_back(made.streamOffset + s);
    made.lengthFields.push_back(made.streamOffset + stream.bytes().size());
    const Bytes solid = stream.finish();
    made.solidSize = solid.size();
    made.plain.insert(made.plain.end(), solid.begin(), solid.end());
    return made;
}

// ------------------------------------------------------------------ damage

struct Damaged {
    std::vector<std::optional<Bytes>> volumes;  // the archive file first; none: the volume is missing
    std::string what;
    size_t firstOffset = 0;  // the lowest offset of the plain archive that the damage can change
};

// A block length field of the plain archive grown or shrunk, written in its
// shortest form. Encrypted archives are damaged so before encryption.
inline Bytes withLengthChanged(const MadeArchive& made, std::mt19937& gen, Damaged& d) {
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen); };
    Bytes b = made.plain;
    const size_t start = made.lengthFields[below(made.lengthFields.size())];
    const uint32_t extra = b[start] >> 6;
    uint32_t n = b[start] & 0x3Fu;
    for (uint32_t i = 1; i <= extra; ++i) n = n << 8 | b[start + i];
    static constexpr int64_t deltas[] = {1, -1, 2, -2, 3, -7, 16, -16, 255, -256, 4096, -4096};
    int64_t changed = below(5) == 0 ? (below(2) == 0 ? int64_t{n} * 2 : int64_t{n} / 2)
                                    : int64_t{n} + deltas[below(std::size(deltas))];
    changed = std::clamp<int64_t>(changed, 0, (int64_t{1} << 30) - 1);
    if (changed == int64_t{n}) changed = n + 1;  // the final 0 grown, or a halved 1
    const Bytes field = writer::encodeBlockLength(static_cast<uint32_t>(changed));
    b.erase(b.begin() + static_cast<std::ptrdiff_t>(start), b.begin() + static_cast<std::ptrdiff_t>(start + extra + 1));
    b.insert(b.begin() + static_cast<std::ptrdiff_t>(start), field.begin(), field.end());
    d.firstOffset = start;
    d.what = "block length at " + std::to_string(start) + ": " + std::to_string(n) + " -> " + std::to_string(changed);
    return b;
}

// One file: flips, a zeroed run and a cut of the bytes as written (the
// ciphertext when encrypted), or a block length field changed.
inline Damaged damageFile(const MadeArchive& made, std::mt19937& gen) {
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen); };
    Damaged d;
    const size_t kind = below(10);
    if (kind >= 8) {
        const Bytes changed = withLengthChanged(made, gen, d);
        d.volumes.emplace_back(made.volumes(changed).front());
        return d;
    }
    Bytes b = made.volumes(made.plain).front();
    const size_t lo = made.firstDamageable();
    auto anywhere = [&] { return lo + below(b.size() - lo); };
    switch (kind) {
        case 0:
        case 1:
        case 2: {  // bytes flipped anywhere
            const size_t count = 1 + below(4);
            d.firstOffset = made.plain.size();
            d.what = "flip";
            for (size_t k = 0; k < count; ++k) {
                const size_t at = anywhere();
                b[at] ^= static_cast<uint8_t>(1 + below(255));
                d.firstOffset = std::min(d.firstOffset, made.plainOffset(at));
                d.what += " " + std::to_string(at);
            }
            break;
        }
        case 3: {  // a bit flipped in the signature or directory (the directory's ciphertext when encrypted)
            const size_t at = made.cipher ? kSignatureBytes + below(made.streamOffset - kSignatureBytes) + kPlainShift
                                          : below(made.streamOffset);
            b[at] ^= static_cast<uint8_t>(1u << below(8));
            d.firstOffset = made.plainOffset(at);
            d.what = "directory flip " + std::to_string(at);
            break;
        }
        case 4:
        case 5: {  // a run zeroed
            const size_t at = anywhere(), length = std::min(b.size() - at, 1 + below(64));
            std::fill(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + length), 0);
            d.firstOffset = made.plainOffset(at);
            d.what = "zero " + std::to_string(length) + " at " + std::to_string(at);
            break;
        }
        default: {  // cut
            const size_t at = anywhere();
            b.resize(at);
            d.firstOffset = made.plainOffset(at);
            d.what = "cut at " + std::to_string(at);
        }
    }
    d.volumes.emplace_back(std::move(b));
    return d;
}

// Volumes: two swapped, one cut, one missing, a volume header damaged, or
// bytes flipped inside one volume (in the ciphertext when encrypted).
inline Damaged damageVolumes(const MadeArchive& made, std::mt19937& gen) {
    auto below = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(gen); };
    const std::vector<Bytes> volumes = made.volumes(made.plain);
    const size_t count = volumes.size();
    Damaged d;
    d.volumes.assign(volumes.begin(), volumes.end());
    auto header = [](size_t k) { return k == 0 ? size_t{0} : kVolumeHeaderBytes; };
    auto plainAt = [&](size_t k, size_t position) {
        return made.plainOffset(made.volumeStart(k) + std::max(position, header(k)) - header(k));
    };
    const std::string total = " of " + std::to_string(count);
    // A volume from `from` on; half the time one of the first three, which
    // hold the signature, the directory and the cipher header.
    auto pick = [&](size_t from) {
        const size_t span = count - from;
        return from + (below(2) == 0 ? below(std::min<size_t>(span, 3)) : below(span));
    };
    switch (below(10)) {
        case 0:
        case 1: {  // two volumes swapped
            const size_t i = pick(0);
            size_t j = pick(1);
            if (j <= i) --j;
            std::swap(d.volumes[i], d.volumes[j]);
            d.firstOffset = plainAt(std::min(i, j), 0);
            d.what = "volumes " + std::to_string(i) + " and " + std::to_string(j) + " swapped" + total;
            break;
        }
        case 2:
        case 3: {  // a volume cut
            const size_t k = pick(0), at = below(volumes[k].size());
            d.volumes[k]->resize(at);
            d.firstOffset = plainAt(k, at);
            d.what = "volume " + std::to_string(k) + total + " cut at " + std::to_string(at);
            break;
        }
        case 4: {  // a volume missing
            const size_t k = pick(1);
            d.volumes[k].reset();
            d.firstOffset = plainAt(k, 0);
            d.what = "volume " + std::to_string(k) + total + " missing";
            break;
        }
        case 5:
        case 6: {  // a volume header damaged
            const size_t k = pick(1), at = below(kVolumeHeaderBytes);
            (*d.volumes[k])[at] ^= static_cast<uint8_t>(1u << below(8));
            d.firstOffset = plainAt(k, 0);
            d.what = "volume " + std::to_string(k) + total + " header byte " + std::to_string(at);
            break;
        }
        default: {  // flips in one volume (from the one where the ciphertext starts on)
            const size_t first = made.firstDamageable();
            size_t start = 0;
            while (start + 1 < count && made.volumeStart(start + 1) <= first) ++start;
            const size_t k = pick(start);
            const size_t lo = header(k) + (first > made.volumeStart(k) ? first - made.volumeStart(k) : 0);
            Bytes& v = *d.volumes[k];
            d.firstOffset = made.plain.size();
            d.what = "volume " + std::to_string(k) + total + " flip";
            for (size_t n = 1 + below(4); n-- > 0;) {
                const size_t at = lo + below(v.size() - lo);
                v[at] ^= static_cast<uint8_t>(1 + below(255));
                d.firstOffset = std::min(d.firstOffset, plainAt(k, at));
                d.what += " " + std::to_string(at);
            }
        }
    }
    return d;
}

inline Damaged damage(const MadeArchive& made, std::mt19937& gen) {
    return made.volumeSize == 0 ? damageFile(made, gen) : damageVolumes(made, gen);
}

// The file names of an archive's volumes: the archive itself first.
inline std::vector<fs::path> volumeNames(const fs::path& archive, size_t count) {
    std::vector<fs::path> names = {archive};
    for (size_t k = 1; k < count; ++k) names.emplace_back(*volumeFileName(archive.string(), static_cast<uint32_t>(k - 1)));
    return names;
}

inline void writeVolumes(const fs::path& archive, const std::vector<std::optional<Bytes>>& volumes) {
    const std::vector<fs::path> names = volumeNames(archive, volumes.size());
    for (size_t k = 0; k < volumes.size(); ++k)
        if (volumes[k]) writeAll(names[k], std::string(volumes[k]->begin(), volumes[k]->end()));
}

inline void removeVolumes(const fs::path& archive, size_t count) {
    for (const fs::path& name : volumeNames(archive, count)) fs::remove(name);
}

// ------------------------------------------------------------------ runs

// Runs the jobs, at most `parallel` at once, each with standard input from
// inputPath and the time limit; a job over it is killed and marked as hung.
struct Job {
    std::vector<std::string> args;
    fs::path dir;
    std::function<void(const ProgramResult&, bool hung)> done;
};

inline void runJobs(std::vector<Job>& jobs, const fs::path& scratch, const fs::path& inputPath, unsigned parallel,
                    std::chrono::seconds limit) {
    struct Running {
        size_t job;
        pid_t pid;
        unsigned slot;
        std::chrono::steady_clock::time_point deadline;
        bool killed;
    };
    std::vector<Running> running;
    std::vector<unsigned> freeSlots;
    for (unsigned s = parallel; s-- > 0;) freeSlots.push_back(s);
    auto slotFile = [&](unsigned slot, const char* kind) { return (scratch / ("slot" + std::to_string(slot) + kind)).string(); };
    size_t next = 0;
    while (next < jobs.size() || !running.empty()) {
        while (!freeSlots.empty() && next < jobs.size()) {
            const unsigned slot = freeSlots.back();
            freeSlots.pop_back();
            Job& job = jobs[next];
            std::vector<std::string> store = {unqbzBinary().string()};
            store.insert(store.end(), job.args.begin(), job.args.end());
            std::vector<char*> argv;
            for (auto& a : store) argv.push_back(a.data());
            argv.push_back(nullptr);
            const std::string out = slotFile(slot, ".out"), err = slotFile(slot, ".err");
            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init(&actions);
            posix_spawn_file_actions_addopen(&actions, 0, inputPath.c_str(), O_RDONLY, 0);
            posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            posix_spawn_file_actions_addchdir_np(&actions, job.dir.c_str());
            pid_t pid = -1;
            const int failed = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            if (failed != 0) {
                ProgramResult result;
                result.errors = "posix_spawn failed";
                job.done(result, false);
                freeSlots.push_back(slot);
            } else {
                running.push_back({next, pid, slot, std::chrono::steady_clock::now() + limit, false});
            }
            ++next;
        }
        bool ended = false;
        for (size_t i = 0; i < running.size();) {
            Running& r = running[i];
            int status = 0;
            if (::waitpid(r.pid, &status, WNOHANG) == r.pid) {
                ProgramResult result;
                result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                result.output = readAll(slotFile(r.slot, ".out"));
                result.errors = readAll(slotFile(r.slot, ".err"));
                jobs[r.job].done(result, r.killed);
                freeSlots.push_back(r.slot);
                running.erase(running.begin() + static_cast<std::ptrdiff_t>(i));
                ended = true;
                continue;
            }
            if (!r.killed && std::chrono::steady_clock::now() > r.deadline) {
                ::kill(r.pid, SIGKILL);
                r.killed = true;
            }
            ++i;
        }
        if (!ended) std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

// The problem with one run, if any: a hang, a crash or other status than 0
// and 1, a sanitizer report.
inline std::string problemOf(const ProgramResult& r, bool hung) {
    if (hung) return "no end within the time limit";
    if (r.status != 0 && r.status != 1) return "status " + std::to_string(r.status);
    if (r.errors.find("Sanitizer") != std::string::npos || r.errors.find("runtime error") != std::string::npos)
        return "sanitizer report";
    return {};
}

inline std::string report(const std::string& what, const ProgramResult& r) {
    return what + "\n" + r.output.substr(0, 1500) + "\n" + r.errors.substr(0, 1500);
}

}  // namespace unqbz::test

/*
 * Builds the opening bytes of an archive: a five-byte signature, then a directory coded through
 * one range encoder, with helpers to close a solid stream and save the result. Entries come from
 * the layout's list or from a callback, and both routes share one coding loop. That loop sends
 * each entry two ways, to the adaptive coders and to a running checksum whose result is coded
 * after the last entry. Each append function adds behind what the caller's vector already holds,
 * so the calls must follow archive order.
 */
#include "writer/archive/directory_writer.h"

#include <fstream>
#include <stdexcept>

#include "archive/name_map.h"
#include "crypto/checksum.h"
#include "entropy/frequency_model.h"
#include "writer/entropy/integer_codes.h"
#include "writer/entropy/range_encoder.h"
#include "writer/entropy/value_encoder.h"

namespace unqbz::writer {

namespace {

void appendLittleEndian(std::vector<uint8_t>& out, uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

std::vector<uint8_t> writeSignature(const ArchiveLayout& layout) {
    // Bit 15 is the volume flag, bits 3 to 14 the version and bits 0 to 2 the cipher number.
    // Version 969 with the other two at 0 gives 0x1E48, stored high byte first as 1E 48.
    const uint32_t word = (layout.multiVolume ? 0x8000u : 0u) | ((layout.formatVersion & 0xFFF) << 3) | (layout.cipherNumber & 7);
    return {'Q', 'B', 'Z', static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
}

std::vector<uint8_t> nameSymbols(const EntryLayout& entry, uint32_t alphabet) {
    const uint32_t limit = alphabet == extendedAlphabet ? extendedSymbolCount : portableSymbolCount;
    std::vector<uint8_t> symbols;
    if (entry.symbols) {
        symbols = *entry.symbols;
    } else {
        const CharacterMap map = buildCharacterMap(alphabet);
        // The cast keeps characters above 0x7F from becoming negative indexes where char is
        // signed.
        for (char c : entry.name) symbols.push_back(map.toSymbol[static_cast<uint8_t>(c)]);
    }
    if (symbols.size() > maxNameSymbols) throw std::invalid_argument("name longer than 512 symbols");
    // Symbol 0 ends a name in the directory, so one inside a name would cut it short.
    for (uint8_t s : symbols)
        if (s == 0 || s >= limit) throw std::invalid_argument("name symbol outside the alphabet");
    return symbols;
}

size_t appendDirectory(std::vector<uint8_t>& out, const ArchiveLayout& layout) {
    return appendDirectory(out, layout, static_cast<uint32_t>(layout.entries.size()),
                           [&](uint32_t i) { return layout.entries[i]; });
}

size_t appendDirectory(std::vector<uint8_t>& out, const ArchiveLayout& layout, uint32_t count,
                       const std::function<EntryLayout(uint32_t)>& entryAt) {
    if (count == 0) throw std::invalid_argument("a directory holds at least one entry");
    const size_t start = out.size();
    RangeEncoder enc(out);
    encodeUniform(enc, 8, layout.dataCheckMethod);
    encodeUniform(enc, 8, layout.blockCheckMethod);
    encodeFlag(enc, layout.alphabet);

    // The models live outside the entry loop, so statistics from earlier entries shape the coding
    // of later ones.
    FrequencyModel names(FrequencyModel::CoderLimits{}, 0);
    names.configure(1, 16384, 16384);
    names.resize(layout.alphabet == extendedAlphabet ? extendedSymbolCount : portableSymbolCount);
    FrequencyModel attributes(FrequencyModel::CoderLimits{}, 0);
    attributes.configure(1, 512, 1024);
    attributes.resize(8);
    attributes.raiseFrequency(0, 32);
    ValueEncoder times(0);
    ValueEncoder sizes(1);

    std::unique_ptr<Checksum> digest = createChecksum(layout.dataCheckMethod);
    if (digest) digest->reset();
    std::vector<uint8_t> fed;
    auto feed = [&] {
        if (digest) digest->update(fed.data(), fed.size());
        fed.clear();
    };

    // The coded value is count - 1, while the checksum takes count itself. A count of 0 would wrap
    // here, hence the check at the top.
    encodeBoundedValue(enc, 0xFFFF0000u, count - 1);
    appendLittleEndian(fed, count);
    feed();
    for (uint32_t i = 0; i < count; ++i) {
        const EntryLayout e = entryAt(i);
        const std::vector<uint8_t> symbols = nameSymbols(e, layout.alphabet);
        for (uint8_t s : symbols) encodeSymbol(enc, names, s);
        // A name of full length gets no end symbol; the length limit itself marks its end.
        if (symbols.size() < maxNameSymbols) encodeSymbol(enc, names, 0);
        // The checksum sees symbols rather than characters, and not the end symbol.
        fed.assign(symbols.begin(), symbols.end());
        encodeSymbol(enc, attributes, e.attributes & 7u);
        fed.push_back(static_cast<uint8_t>(e.attributes & 7u));
        times.encodeValue(enc, e.time);
        sizes.encodeValue(enc, e.size);
        appendLittleEndian(fed, e.time);
        appendLittleEndian(fed, static_cast<uint32_t>(e.size));
        appendLittleEndian(fed, static_cast<uint32_t>(e.size >> 32));
        feed();
    }
    if (digest) {
        const uint8_t* finished = digest->finish();
        std::vector<uint8_t> stored(finished, finished + digest->digestLength());
        if (layout.digestOverride) stored = *layout.digestOverride;
        // An override is cut or zero-padded to the checksum's length, so the coded field keeps its
        // width.
        stored.resize(digest->digestLength());
        encodeBitString(enc, stored.data(), digest->digestLength() * 8);
    }
    // These two values follow the digest and are not covered by it.
    encodeUniform(enc, 63, layout.blockSizeCode);
    encodeUniform(enc, 3, layout.modelLevel);
    enc.flushEncoding();
    return out.size() - start;
}

std::vector<uint8_t> writeHeaderAndDirectory(const ArchiveLayout& layout) {
    std::vector<uint8_t> out = writeSignature(layout);
    appendDirectory(out, layout);
    return out;
}

// For code 4 this is 0x200000 + 0xFFFFF + 0xFF80 = 0x30FF7F, so an empty stream is the bytes 00 00
// 30 FF 7F.
uint32_t initialEndCheck(uint32_t blockSizeCode) { return blockSizeCode * 0x80000u + 0xFFFFFu + 0xFF80u; }

void appendStreamEnd(std::vector<uint8_t>& out, uint32_t endCheck) {
    out.push_back(0);
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<uint8_t>(endCheck >> shift));
}

void appendEmptySolidStream(std::vector<uint8_t>& out, uint32_t blockSizeCode) {
    appendStreamEnd(out, initialEndCheck(blockSizeCode));
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!file) throw std::runtime_error("cannot write " + path);
}

}  // namespace unqbz::writer

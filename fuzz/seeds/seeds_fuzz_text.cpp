// Writes writer-made text sub-blocks for fuzz_text into the folder argv[1]:
// flags (3 bytes), mode 0, side length (2 bytes), the side data in memory
// order, the coded input.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "seed_file.h"
#include "transforms/text_transform.h"
#include "writer/transforms/text_encoder.h"

namespace {

using unqbz::TextTransform;

// Encodes text under flags and writes one seed. Nothing is written, and nothing reported, when the
// encoder gives no result or the side data are too long for their two length bytes.
void writeSeed(const std::filesystem::path& dir, const std::string& name, const std::string& text, uint32_t flags) {
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    const std::optional<unqbz::writer::TypeEncoding> e = unqbz::writer::encodeText(bytes, flags);
    if (!e || e->side.size() > 0xFFFF) return;
    // The encoder's side data are turned end to end to get the memory order the seed needs.
    const std::vector<uint8_t> side(e->side.rbegin(), e->side.rend());
    const auto n = static_cast<uint32_t>(side.size());
    // Flags go low byte first and only their low 24 bits are kept: 0x123456 becomes 56 34 12. A
    // side length of 300 becomes 2C 01.
    writeSeedFile(dir / name,
                  {static_cast<uint8_t>(flags), static_cast<uint8_t>(flags >> 8), static_cast<uint8_t>(flags >> 16), 0,
                   static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8)},
                  {side, e->input});
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    std::string prose;
    // Every fourth line, from the first, has the extra word, so 8 of the 30 lines differ from the
    // rest.
    for (int i = 0; i < 30; ++i)
        prose += std::string("The Rabbit said that all of them were ") + (i % 4 ? "" : "not ") +
                 "there when she came out, which was odd.\n";
    std::string crLf;
    for (char c : prose) crLf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const std::string game = "[Event \"Casual\"]\n[Result \"1-0\"]\n\n1. e4 e5 2. Nf3 d6 3. d4 Bg4 4. dxe5 Bxf3 "
                             "5. Qxf3 dxe5 6. Bc4 Nf6 7. Qb3 Qe7 8. Nc3 c6 9. Bg5 b5 10. Nxb5 cxb5 1-0\n";
    // A valid UTF-8 pair (C3 A9), then bytes that are not valid UTF-8. The count 19 covers the
    // whole literal and must change with it.
    const std::string mixed = std::string("caf\xc3\xa9 \xff\xfe \x80\xfd Done.\r\n", 19);
    // Neither of these two byte values occurs in game, just as 0x10 and 0x11 do not occur in
    // mixed.
    const uint32_t low = unqbz::writer::explicitEscapeFlags(0x01, 0x02);
    const uint32_t all = TextTransform::kCapitals | TextTransform::kDictionary;
    struct Seed {
        const char* name;
        // A reference, so the strings above must outlive the seeds array.
        const std::string& text;
        uint32_t flags;
    };
    const Seed seeds[] = {
        {"prose-breaks", prose, all | TextTransform::kLineBreaks | TextTransform::kLineFeeds},
        {"prose-lf", prose, all | TextTransform::kLineFeeds},
        {"crlf-breaks", crLf, all | TextTransform::kLineBreaks | TextTransform::kLineFeeds | TextTransform::kCarriageReturns},
        {"crlf", crLf, all | TextTransform::kLineFeeds | TextTransform::kCarriageReturns},
        {"cr-breaks", prose, TextTransform::kLineBreaks | TextTransform::kCarriageReturns},
        {"game", game, low | all | TextTransform::kChess | TextTransform::kLineBreaks | TextTransform::kLineFeeds},
        {"game-plain-chess", game, TextTransform::kChess},
        {"escapes", mixed, all | TextTransform::kLineFeeds | TextTransform::kCarriageReturns},
        {"escapes-explicit", mixed, unqbz::writer::explicitEscapeFlags(0x10, 0x11) | all},
        {"copy", prose, 0},
    };
    for (const Seed& s : seeds) writeSeed(dir, s.name, s.text, s.flags);
    return 0;
}

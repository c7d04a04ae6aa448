// Writes encoder-made inputs for fuzz_lzp_words into the folder argv[1]:
// the output room byte, then the coded bytes.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "writer/codec/lzp_encoder.h"
#include "lzp_sample.h"
#include "seed_file.h"

// Saves word-coded LZP data made from a sample text and from one long run, plus a short
// hand-written sequence that no encoder produced. The text is saved under two room bytes, so the
// same coded data meets different output limits.
int main(int argc, char** argv) {
    if (argc < 2) return 1;
    const std::filesystem::path dir = argv[1];
    std::filesystem::create_directories(dir);
    const std::vector<uint8_t> text = lzpSample(1, 3000, kLzpAlphabet);
    // At 70000 bytes the run is longer than a 16-bit count can hold.
    const std::vector<uint8_t> runs(70000, 0x7B);
    writeSeedFile(dir / "text", {0xFF}, {unqbz::writer::encodeLzpWords(text)});
    writeSeedFile(dir / "text-short-room", {0}, {unqbz::writer::encodeLzpWords(text)});
    writeSeedFile(dir / "long-run", {0xFF}, {unqbz::writer::encodeLzpWords(runs)});
    // The pair 7B F0 occurs four times, followed by 00, 01, C0 and, the last time, by the end of
    // the input.
    writeSeedFile(dir / "escapes", {0xFF}, {std::vector<uint8_t>{'a', 'b', 0x7B, 0xF0, 0x00, 1, 2, 3, 0x7B, 0xF0, 0x01, 9,
                                                                  0x7B, 0xF0, 0xC0, 0x01, 0x00, 0, 0, 0, 0x7B, 0xF0}});
    return 0;
}

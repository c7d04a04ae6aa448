// A whole archive through the reader: open, directory, the full decode of v,
// then the digests of t or the extraction of x. The input is the archive file's
// contents; when its signature has the multi-volume flag, the volume files
// one after the other (each later one starting with its 5-byte volume
// header, where the input is cut).
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "archive_harness.h"

namespace {

constexpr uint8_t kVolumeHeader[5] = {'Q', 'B', 'Z', 0, 0};

// The input cut before every volume header after the signature (at most 63 cuts).
std::vector<std::span<const uint8_t>> volumesOf(std::span<const uint8_t> input) {
    if (input.size() < 5 || (input[3] & 0x80) == 0) return {input};
    std::vector<size_t> cuts = {0};
    for (auto at = input.begin() + 5; cuts.size() < 64; at += 5) {
        at = std::search(at, input.end(), std::begin(kVolumeHeader), std::end(kVolumeHeader));
        if (at == input.end()) break;
        cuts.push_back(static_cast<size_t>(at - input.begin()));
    }
    cuts.push_back(input.size());
    std::vector<std::span<const uint8_t>> volumes;
    for (size_t i = 0; i + 1 < cuts.size(); ++i) volumes.push_back(input.subspan(cuts[i], cuts[i + 1] - cuts[i]));
    return volumes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzzing::ScratchFolder::get().writeVolumes(volumesOf(std::span(data, size)));
    // Setting a decoder up costs more than most inputs: v decodes every input,
    // and the length's parity picks t or x to follow.
    using unqbz::Command;
    fuzzing::runArchive({Command::verify, size % 2 == 0 ? Command::test : Command::extract}, std::nullopt);
    return 0;
}

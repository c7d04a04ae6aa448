// Arbitrary volume files through the multi-volume stream. The input is cut
// into volume files of an input-chosen size and read back in an input-chosen
// mix of reads and single bytes, with input-chosen answers to the volume
// questions. The stream must deliver exactly the bytes of the volumes after
// their headers, up to the first volume that is refused or has a wrong
// header, and then stop for good.
// Bytes 0-3: volume size (6 + byte 0 * 4), refusal mask (bit k: refuse
// volume k + 1 of the first eight), read pattern seed, unused; then the files.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "stream/stream.h"
#include "stream/volume_stream.h"

using namespace unqbz;

namespace {

constexpr uint8_t kHeader[5] = {'Q', 'B', 'Z', 0, 0};
constexpr size_t kMaxVolumes = 32;

std::string& folderPath() {
    static std::string path;
    return path;
}

void removeFolder() {
    const std::string& path = folderPath();
    const std::string archive = path + "/arc.qbz";
    ::unlink(archive.c_str());
    for (uint32_t v = 0; v <= kMaxVolumes; ++v) ::unlink(volumeFileName(archive, v)->c_str());
    ::rmdir(path.c_str());
}

// The folder the volume files of every run go to, made once per process and
// removed when it ends.
const std::string& folder() {
    std::string& path = folderPath();
    if (path.empty()) {
        // In memory where possible; named as scripts/fuzz expects, to remove it after a crash.
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
        std::string pattern = std::string(base) + "/unqbz-fuzz-" + std::to_string(::getpid()) + ".XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
        std::atexit(removeFolder);
    }
    return path;
}

void writeFile(const std::string& name, const uint8_t* data, size_t n) {
    std::FILE* f = std::fopen(name.c_str(), "wb");
    if (!f) return;
    if (n) std::fwrite(data, 1, n, f);
    std::fclose(f);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 4 + 5) return 0;
    const uint32_t volumeSize = 6 + data[0] * 4u;
    const uint8_t refusals = data[1];
    uint32_t pattern = data[2] | 1u;
    const uint8_t* files = data + 4;
    size_t length = std::min<size_t>(size - 4, kMaxVolumes * volumeSize);

    const std::string archive = folder() + "/arc.qbz";
    std::vector<std::string> names = {archive};
    std::vector<uint8_t> expected(files + 5, files + std::min<size_t>(length, volumeSize));
    bool stopped = false;
    size_t volumes = 1;
    for (size_t at = volumeSize; at < length; at += volumeSize, ++volumes) names.push_back(*volumeFileName(archive, static_cast<uint32_t>(volumes - 1)));
    names.push_back(*volumeFileName(archive, static_cast<uint32_t>(volumes - 1)));  // never written: missing
    for (size_t v = 0; v < names.size(); ++v) {
        const size_t at = v * volumeSize;
        if (at < length) {
            writeFile(names[v], files + at, std::min<size_t>(volumeSize, length - at));
        } else {
            ::unlink(names[v].c_str());
        }
        if (v == 0 || stopped || at >= length) continue;
        const size_t n = std::min<size_t>(volumeSize, length - at);
        // What the stream may still deliver: a refused volume or a wrong header ends it.
        if ((v <= 8 && (refusals >> (v - 1)) & 1) || n < 5 || std::memcmp(files + at, kHeader, 5) != 0) {
            stopped = true;
            continue;
        }
        expected.insert(expected.end(), files + at + 5, files + at + n);
    }

    auto file = std::make_unique<FileStream>(StreamMode::read);
    if (file->open(archive) != 0) return 0;
    uint8_t signature[5];
    if (file->read(signature, 5) != 5) return 0;
    VolumeStream stream(std::move(file), std::min<uint32_t>(volumeSize, static_cast<uint32_t>(length)), archive, kHeader);
    uint32_t asked = 0;
    stream.setConfirm([&](const std::string&) {
        ++asked;
        return !(asked <= 8 && (refusals >> (asked - 1)) & 1);
    });
    std::vector<uint8_t> got, piece(4096);
    for (int step = 0; step < 200000; ++step) {
        pattern = pattern * 1103515245u + 12345u;
        if ((pattern >> 16) % 3 == 0) {
            const uint8_t b = stream.readByte();
            if (stream.error() != 0) break;
            got.push_back(b);
            continue;
        }
        const uint32_t n = 1 + (pattern >> 18) % 3000;
        const uint32_t k = stream.read(piece.data(), n);
        if (k > n) __builtin_trap();
        got.insert(got.end(), piece.begin(), piece.begin() + k);
        if (k == 0) break;
    }
    if (got != expected) __builtin_trap();
    // A stream that has stopped stays stopped.
    if (stream.read(piece.data(), 100) != 0) __builtin_trap();
    return 0;
}

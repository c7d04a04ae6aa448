// A whole archive through the library's C interface: open (with the password
// "pw", so that encrypted archives are read too, and one that hides its
// cipher goes through the cipher trial and its replays), every entry, the
// extraction to a callback and the full test. The input is the archive file.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "qbz/qbz.h"

namespace {

// The archive lives in one in-memory file for the whole run, reached by name
// through /proc, so no run touches the disk.
struct ArchiveFile {
    int fd = ::memfd_create("fuzz_library.qbz", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
};

const ArchiveFile& archiveFile() {
    static const ArchiveFile file;
    return file;
}

// Takes every byte, and checks that each piece belongs to an entry that exists.
struct Counted {
    size_t entries = 0;
    uint64_t bytes = 0;
};

int count(void* user, size_t index, const void*, size_t length) {
    auto& counted = *static_cast<Counted*>(user);
    if (index >= counted.entries) __builtin_trap();
    counted.bytes += length;
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ArchiveFile& file = archiveFile();
    if (file.fd < 0 || ::ftruncate(file.fd, 0) != 0) return 0;
    for (size_t done = 0; done < size;) {
        const ssize_t put = ::pwrite(file.fd, data + done, size - done, static_cast<off_t>(done));
        if (put <= 0) return 0;
        done += static_cast<size_t>(put);
    }
    qbz_archive* archive = nullptr;
    if (qbz_open(file.path.c_str(), "pw", &archive) != QBZ_OK) return 0;
    Counted counted;
    counted.entries = qbz_entry_count(archive);
    uint64_t total = 0;
    for (size_t i = 0; i < counted.entries; ++i) {
        qbz_entry entry;
        if (qbz_entry_get(archive, i, &entry) != QBZ_OK || entry.name == nullptr) __builtin_trap();
        total += entry.size;
    }
    // An extraction that succeeds has handed over every byte of the directory.
    if (qbz_extract(archive, count, &counted) == QBZ_OK && counted.bytes != total) __builtin_trap();
    qbz_test(archive);
    qbz_close(archive);
    return 0;
}

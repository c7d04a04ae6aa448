// A whole archive through the reader: open, directory, and the full decode
// of v, with nothing written. The input is the archive file's contents.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <string>

#include "app/console.h"
#include "archive/archive_reader.h"

namespace {

// Answers every question with "no" and shows nothing.
class SilentConsole final : public unqbz::Console {
public:
    SilentConsole() : Console(false) {}
    using Console::message;
    void message(unqbz::MessageId, std::span<const unqbz::FormatArg>) override {}
    size_t askChoice(std::string_view) override { return 1; }
    int askPassword(std::string& buffer) override {
        buffer.clear();
        return 2;
    }
    void askFileName(std::string&) override {}
};

// The archive lives in one in-memory file for the whole run, reached by name
// through /proc, so no run touches the disk.
struct ArchiveFile {
    int fd = ::memfd_create("fuzz_archive.qbz", 0);
    std::string path = "/proc/self/fd/" + std::to_string(fd);
};

const ArchiveFile& archiveFile() {
    static const ArchiveFile file;
    return file;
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
    const std::string& path = file.path;
    // Both forms: t reads the blocks without decoding them, v decodes all.
    for (bool full : {true, false}) {
        unqbz::ReaderOptions options;
        options.bufferSize = 0;
        options.archiveName = path;
        SilentConsole console;
        unqbz::ArchiveReader reader(options, console);
        reader.test(full);
    }
    return 0;
}

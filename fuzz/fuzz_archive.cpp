// A whole archive through the reader: open, directory, and the full decode
// of v, with nothing written. The input is the archive file's contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include "app/console.h"
#include "app/settings.h"
#include "archive/archive_reader.h"

namespace {

// Answers every question with "no" and shows nothing.
class SilentConsole final : public unqbz::Console {
public:
    SilentConsole() : Console(false) {}
    void message(unqbz::MessageId, std::initializer_list<unqbz::FormatArg>) override {}
    size_t askChoice(std::string_view) override { return 1; }
    int askPassword(std::string& buffer) override {
        buffer.clear();
        return 2;
    }
    void askFileName(std::string&) override {}
};

const std::string& archivePath() {
    static const std::string path =
        (std::filesystem::temp_directory_path() / ("fuzz_archive_" + std::to_string(::getpid()) + ".qbz")).string();
    return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string& path = archivePath();
    {
        std::FILE* f = std::fopen(path.c_str(), "wb");
        if (!f) return 0;
        if (size) std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
    // Both forms: t reads the blocks without decoding them, v decodes all.
    for (bool full : {true, false}) {
        unqbz::Settings settings;
        settings.command = full ? unqbz::Command::verify : unqbz::Command::test;
        settings.bufferSize = 0;
        settings.archiveName = path;
        SilentConsole console;
        unqbz::ArchiveReader reader(settings);
        reader.attachConsole(console);
        reader.initialise();
        reader.test(full);
    }
    return 0;
}

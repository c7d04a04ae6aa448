// The library as a user gets it: the example program, built in the tree and
// against the installed files (through pkg-config and through CMake's
// find_package), lists and extracts plain, split and encrypted archives as
// unqbz x does, and gets a negative status for a damaged one; the shared
// library exports only the public interface.
#include <sys/wait.h>

#include <cstdlib>

#include "crypto/block_cipher.h"
#include "e2e/e2e_support.h"
#include "writer/archive/directory_writer.h"
#include "writer/codec/solid_writer.h"
#include "writer/crypto/archive_encryption.h"
#include "writer/stream/volume_writer.h"

namespace unqbz::test {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif

#if defined(QBZLIST_BINARY)
fs::path qbzlistBinary() { return QBZLIST_BINARY; }
fs::path sharedLibrary() { return QBZ_SHARED_LIBRARY; }
constexpr bool kLibraryBuilt = true;
#else
fs::path qbzlistBinary() { return {}; }
fs::path sharedLibrary() { return {}; }
constexpr bool kLibraryBuilt = false;
#endif

struct Member {
    std::string name;
    std::string bytes;
    uint8_t attributes = 0;
};

std::string textOf(size_t n, uint32_t seed) {
    std::mt19937 gen(seed);
    std::string s(n, ' ');
    for (char& c : s) c = "asdfghjkl;\n"[gen() % 11];
    return s;
}

const std::vector<Member>& members() {
    static const std::vector<Member> m = {
        {"docs/readme.txt", textOf(30000, 1)}, {"empty.dat", ""}, {"bin/tool", textOf(1200000, 2), 1}, {"z.txt", "z"}};
    return m;
}

std::vector<uint8_t> plainArchive() {
    writer::ArchiveLayout layout;
    layout.blockSizeCode = 0;
    std::vector<uint8_t> all;
    for (const Member& m : members()) {
        layout.entries.push_back({m.name, m.attributes, fixtureTime, m.bytes.size()});
        all.insert(all.end(), m.bytes.begin(), m.bytes.end());
    }
    writer::SolidStreamWriter stream(layout.blockSizeCode, layout.modelLevel, layout.dataCheckMethod,
                                     layout.blockCheckMethod);
    stream.addBytes(all);
    std::vector<uint8_t> bytes = writer::writeHeaderAndDirectory(layout);
    const std::vector<uint8_t> tail = stream.finish();
    bytes.insert(bytes.end(), tail.begin(), tail.end());
    return bytes;
}

// The archives every build of the example is tried on.
struct Archives {
    TempDir dir;
    std::string plain, split, sealed, damaged;
    Archives() {
        const std::vector<uint8_t> bytes = plainArchive();
        plain = (dir / "plain.qbz").string();
        writer::writeFile(plain, bytes);
        split = (dir / "split.qbz").string();
        writer::writeVolumes(split, writer::splitIntoVolumes(bytes, 100000));
        writer::EncryptionOptions o;
        o.cipher = CipherId::twofish;
        o.password = "open sesame";
        writer::fixSalt(o);  // the wrong password below stays wrong in every run
        sealed = (dir / "sealed.qbz").string();
        writer::writeFile(sealed, writer::encryptArchive(bytes, o));
        std::vector<uint8_t> broken = bytes;
        broken[broken.size() / 2] ^= 0x20;
        damaged = (dir / "damaged.qbz").string();
        writer::writeFile(damaged, broken);
    }
};

// Every file below root, by its path relative to root, with its bytes.
std::map<std::string, std::string> treeOf(const fs::path& root) {
    std::map<std::string, std::string> files;
    for (auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = readAll(e.path());
    return files;
}

// Lists, extracts (to a folder and through the callback) and tests each
// archive with the example, against unqbz x of the same archive; the
// damaged archive gives a negative status and no crash.
void tryExample(const fs::path& qbzlist, const Archives& a) {
    ZoneGuard zone("Europe/Berlin");  // stored local times are not UTC
    TempDir out;
    struct Case {
        std::string name, path;
        std::vector<std::string> password;  // the options that give it
    };
    const Case cases[] = {{"plain", a.plain, {}}, {"split", a.split, {}}, {"sealed", a.sealed, {"-p", "open sesame"}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(qbzlist.string() + " " + c.name);
        const fs::path reference = out / (c.name + "-unqbz");
        std::vector<std::string> unqbzArgs = {"x", c.path, "-y", "-t" + reference.string()};
        if (!c.password.empty()) unqbzArgs.push_back("-np" + c.password[1]);
        ASSERT_EQ(unqbz(unqbzArgs).status, 0);

        auto run = [&](std::vector<std::string> args) {
            std::vector<std::string> all = c.password;
            all.insert(all.end(), args.begin(), args.end());
            all.push_back(c.path);
            return runProgram(qbzlist, all);
        };
        const ProgramResult listed = run({});
        ASSERT_EQ(listed.status, 0) << listed.errors;
        std::istringstream rows(listed.output);
        for (const Member& m : members()) {
            uint64_t size = 0;
            int64_t mtime = 0;
            std::string attributes, name;
            rows >> size >> mtime >> attributes >> name;
            EXPECT_EQ(name, m.name);
            EXPECT_EQ(size, m.bytes.size());
            EXPECT_EQ(attributes, m.attributes ? "R--" : "---");
            EXPECT_EQ(mtime, mtimeOf(reference / m.name)) << m.name;  // the time unqbz gave the file
        }

        const fs::path extracted = out / (c.name + "-example");
        const ProgramResult x = run({"-x", extracted.string()});
        ASSERT_EQ(x.status, 0) << x.errors;
        EXPECT_EQ(treeOf(extracted), treeOf(reference));
        for (const Member& m : members()) {
            EXPECT_EQ(mtimeOf(extracted / m.name), mtimeOf(reference / m.name)) << m.name;
            EXPECT_EQ(isReadOnly(extracted / m.name), isReadOnly(reference / m.name)) << m.name;
        }
        std::string all;
        for (const Member& m : members()) all += m.bytes;
        EXPECT_EQ(run({"-c"}).output, all);
        EXPECT_EQ(run({"-t"}).status, 0);
    }
    const ProgramResult damaged = runProgram(qbzlist, {"-t", a.damaged});
    EXPECT_EQ(damaged.status, 1) << damaged.errors;  // an exit, not a signal
    EXPECT_NE(damaged.errors.find("(status -4)"), std::string::npos) << damaged.errors;
    const ProgramResult wrong = runProgram(qbzlist, {"-p", "wrong", a.sealed});
    EXPECT_EQ(wrong.status, 1);
    EXPECT_NE(wrong.errors.find("(status -5)"), std::string::npos) << wrong.errors;
}

TEST(Library, TheExampleBuiltInTheTreeListsAndExtractsAsUnqbzDoes) {
    if (!kLibraryBuilt) GTEST_SKIP() << "libqbz is not built";
    Archives archives;
    tryExample(qbzlistBinary(), archives);
}

// Runs a shell command line (the test's own, with paths of its own making).
ProgramResult shell(const std::string& command) { return runProgram("/bin/sh", {"-c", command}); }

TEST(Library, TheExampleBuildsAgainstTheInstalledFiles) {
    if (!kLibraryBuilt) GTEST_SKIP() << "libqbz is not built";
    if (kSanitized) GTEST_SKIP() << "the installed library would need the sanitizers' runtime";
    for (const char* tool : {"cmake", "pkg-config", "cc"})
        if (findProgram(tool).empty()) GTEST_SKIP() << tool << " is not installed";
    TempDir tmp;
    const fs::path prefix = tmp / "prefix";
    const fs::path build = unqbzBinary().parent_path();
    const ProgramResult installed =
        runProgram(findProgram("cmake"), {"--install", build.string(), "--prefix", prefix.string()});
    ASSERT_EQ(installed.status, 0) << installed.output << installed.errors;
    fs::path pcDir, libDir;
    for (auto& e : fs::recursive_directory_iterator(prefix)) {
        if (e.path().filename() == "qbz.pc") pcDir = e.path().parent_path();
        if (e.path().filename() == "libqbz.so") libDir = e.path().parent_path();
    }
    ASSERT_FALSE(pcDir.empty());
    ASSERT_FALSE(libDir.empty());
    EXPECT_TRUE(fs::exists(prefix / "include" / "qbz" / "qbz.h"));
    EXPECT_TRUE(fs::exists(libDir / "libqbz.a"));
    EXPECT_TRUE(fs::exists(libDir / "cmake" / "qbz" / "qbzConfig.cmake"));

    const fs::path example = sourceDir() / "examples";
    // pkg-config, as the example's comment says (with the library's folder
    // recorded in the program, since the prefix is not a system one).
    const fs::path viaPkgConfig = tmp / "qbzlist-pkg-config";
    const ProgramResult compiled = shell("PKG_CONFIG_PATH='" + pcDir.string() + "' cc -std=c11 -Wall -Wextra -Werror '" +
                                         (example / "qbzlist.c").string() + "' -o '" + viaPkgConfig.string() +
                                         "' $(PKG_CONFIG_PATH='" + pcDir.string() + "' pkg-config --cflags --libs qbz)" +
                                         " -Wl,-rpath,'" + libDir.string() + "'");
    ASSERT_EQ(compiled.status, 0) << compiled.output << compiled.errors;

    // CMake's find_package(qbz), with the example's CMakeLists.txt.
    const fs::path cmakeBuild = tmp / "cmake-build";
    const ProgramResult configured =
        runProgram(findProgram("cmake"), {"-S", example.string(), "-B", cmakeBuild.string(),
                                          "-DCMAKE_PREFIX_PATH=" + prefix.string(), "-DCMAKE_BUILD_TYPE=Release"});
    ASSERT_EQ(configured.status, 0) << configured.output << configured.errors;
    const ProgramResult built = runProgram(findProgram("cmake"), {"--build", cmakeBuild.string()});
    ASSERT_EQ(built.status, 0) << built.output << built.errors;

    Archives archives;
    for (const fs::path& qbzlist : {viaPkgConfig, cmakeBuild / "qbzlist"}) {
        // It runs on the installed library, not the one in the build tree.
        const ProgramResult libraries = shell("ldd '" + qbzlist.string() + "'");
        EXPECT_NE(libraries.output.find((libDir / "libqbz.so.0").string()), std::string::npos) << libraries.output;
        tryExample(qbzlist, archives);
    }
}

// Every symbol the shared library defines for others is the interface's:
// the C functions, namespace qbz, its classes' tables, the version node.
TEST(Library, TheSharedLibraryExportsOnlyTheInterface) {
    if (!kLibraryBuilt) GTEST_SKIP() << "libqbz is not built";
    if (findProgram("nm").empty()) GTEST_SKIP() << "nm is not installed";
    const ProgramResult symbols = runProgram(findProgram("nm"), {"-DC", "--defined-only", sharedLibrary().string()});
    ASSERT_EQ(symbols.status, 0) << symbols.errors;
    std::istringstream lines(symbols.output);
    size_t count = 0;
    for (std::string line; std::getline(lines, line);) {
        const std::string name = line.substr(std::min(line.size(), size_t{19}));  // after address and kind
        const bool ok = name.rfind("qbz_", 0) == 0 || name.rfind("qbz::", 0) == 0 ||
                        name.rfind("vtable for qbz::", 0) == 0 || name.rfind("typeinfo for qbz::", 0) == 0 ||
                        name.rfind("typeinfo name for qbz::", 0) == 0 || name == "QBZ_0";
        EXPECT_TRUE(ok) << line;
        EXPECT_EQ(name.find("Impl"), std::string::npos) << line;
        ++count;
    }
    EXPECT_GT(count, 20u);
    for (const char* function : {"qbz_open", "qbz_strerror", "qbz_entry_count", "qbz_entry_get", "qbz_extract",
                                 "qbz_extract_to", "qbz_test", "qbz_close", "qbz_version"})
        EXPECT_NE(symbols.output.find(std::string(" ") + function + "@@QBZ_0"), std::string::npos) << function;
}

}  // namespace
}  // namespace unqbz::test

// The C interface over the C++ one: statuses are the negated qbz::Status.
#include "qbz/qbz.h"

#include <memory>
#include <new>
#include <string>

#include "qbz/archive.h"

// The object behind the C handle: the archive and the text of the last result that went through
// statusOf. qbz_open creates it, qbz_close deletes it, and pointers from qbz_last_error point into
// lastError.
struct qbz_archive {
    qbz::Archive archive;
    std::string lastError;
};

namespace {

// statusOf and qbz_strerror convert by negation alone, with no table between them, so a number
// changed on one side only must stop the build.
static_assert(-static_cast<int>(qbz::Status::notFound) == QBZ_E_NOT_FOUND);
static_assert(-static_cast<int>(qbz::Status::notArchive) == QBZ_E_NOT_ARCHIVE);
static_assert(-static_cast<int>(qbz::Status::otherVersion) == QBZ_E_VERSION);
static_assert(-static_cast<int>(qbz::Status::damaged) == QBZ_E_DAMAGED);
static_assert(-static_cast<int>(qbz::Status::password) == QBZ_E_PASSWORD);
static_assert(-static_cast<int>(qbz::Status::writeFailed) == QBZ_E_WRITE);
static_assert(-static_cast<int>(qbz::Status::outOfMemory) == QBZ_E_NO_MEMORY);
static_assert(-static_cast<int>(qbz::Status::stopped) == QBZ_E_STOPPED);
static_assert(-static_cast<int>(qbz::Status::refused) == QBZ_E_REFUSED);
static_assert(-static_cast<int>(qbz::Status::unsupported) == QBZ_E_UNSUPPORTED);
static_assert(-static_cast<int>(qbz::Status::invalid) == QBZ_E_INVALID);
static_assert(-static_cast<int>(qbz::Status::failed) == QBZ_E_FAILED);

// The status of a result, and its text kept for qbz_last_error.
int statusOf(qbz_archive& archive, const qbz::Result& result) noexcept {
    try {
        // A success empties the text, so an old error does not outlive a later good call. Calls
        // turned away for a null argument never get here and leave the text as it was.
        archive.lastError = result ? std::string() : result.text;
    } catch (...) {
        // Copying the text can itself run out of memory; the status is still returned, only
        // without its text.
        archive.lastError.clear();
    }
    return -static_cast<int>(result.status);
}

// Hands each entry's bytes to the write function; an empty entry gets one
// call of length 0.
class WriteFunctionSink final : public qbz::Sink {
public:
    WriteFunctionSink(qbz_write_fn write, void* user) : write_(write), user_(user) {}
    bool begin(std::size_t index, const qbz::Entry& entry) override {
        // The order of the test matters: an entry with bytes is not announced here, since its
        // write calls follow. An empty one gets a non-null pointer with length 0, and a non-zero
        // answer from the function makes begin return false.
        return entry.size != 0 || write_(user_, index, "", 0) == 0;
    }
    bool write(std::size_t index, std::span<const std::byte> data) override {
        // The two conventions are opposite: 0 from the C function means go on, as true does for a
        // Sink.
        return write_(user_, index, data.data(), data.size()) == 0;
    }

private:
    qbz_write_fn write_;
    void* user_;
};

// Runs a call; no exception leaves it (none is expected: the C++ interface
// lets none out either).
template <class Call>
int guarded(Call call) noexcept {
    // An exception caught here has bypassed statusOf, so lastError still holds the text of an
    // earlier call.
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return QBZ_E_NO_MEMORY;
    } catch (...) {
        return QBZ_E_FAILED;
    }
}

}  // namespace

extern "C" {

int qbz_open(const char* path, const char* password, qbz_archive** archive) {
    // Checked before path because the next line writes through it; from there on the caller's
    // pointer is null on every failure.
    if (archive == nullptr) return QBZ_E_INVALID;
    *archive = nullptr;
    if (path == nullptr) return QBZ_E_INVALID;
    return guarded([&] {
        // The unique_ptr frees the handle if anything throws or the open fails; release passes
        // ownership to the caller only on success. After a failure the caller has the status
        // alone, as the text goes with the handle.
        std::unique_ptr<qbz_archive> opened(new qbz_archive);
        qbz::Options options;
        // A null password leaves the option at its default.
        if (password != nullptr) options.password = std::string_view(password);
        opened->archive = qbz::Archive(path, options);
        const int status = statusOf(*opened, opened->archive.open());
        if (status == QBZ_OK) *archive = opened.release();
        return status;
    });
}

const char* qbz_strerror(int status) {
    // QBZ_E_FAILED is taken as the lowest code, so a new status below it must move this bound.
    // Testing the range first also keeps the negation from overflowing on the smallest int.
    if (status > 0 || status < QBZ_E_FAILED) return "unknown status";
    // The texts are string literals: their views end in a terminator.
    return qbz::statusText(static_cast<qbz::Status>(-status)).data();
}

size_t qbz_entry_count(const qbz_archive* archive) { return archive == nullptr ? 0 : archive->archive.entryCount(); }

int qbz_entry_get(const qbz_archive* archive, size_t index, qbz_entry* entry) {
    // The index test comes last because it reads the archive. With no entries it turns away every
    // index.
    if (archive == nullptr || entry == nullptr || index >= archive->archive.entryCount()) return QBZ_E_INVALID;
    const qbz::Entry e = archive->archive.entry(index);
    // The archive keeps each name as a whole string: its view ends in a terminator.
    entry->name = e.name.data();
    entry->size = e.size;
    entry->mtime = e.mtime;
    entry->attributes = e.attributes;
    return QBZ_OK;
}

int qbz_extract(qbz_archive* archive, qbz_write_fn write, void* user) {
    if (archive == nullptr || write == nullptr) return QBZ_E_INVALID;
    return guarded([&] {
        WriteFunctionSink sink(write, user);
        return statusOf(*archive, archive->archive.extract(sink));
    });
}

int qbz_extract_to(qbz_archive* archive, const char* directory) {
    if (archive == nullptr) return QBZ_E_INVALID;
    // A null directory is passed on as an empty path, because a string cannot be built from a null
    // pointer.
    return guarded([&] { return statusOf(*archive, archive->archive.extractTo(directory == nullptr ? "" : directory)); });
}

int qbz_test(qbz_archive* archive) {
    if (archive == nullptr) return QBZ_E_INVALID;
    return guarded([&] { return statusOf(*archive, archive->archive.test(qbz::TestDepth::full)); });
}

// The pointer stays good until the next call that sets lastError, or until qbz_close.
const char* qbz_last_error(const qbz_archive* archive) { return archive == nullptr ? "" : archive->lastError.c_str(); }

void qbz_close(qbz_archive* archive) {
    if (archive == nullptr) return;
    archive->archive.close();
    delete archive;
}

const char* qbz_version(void) { return qbz::version(); }

}  // extern "C"

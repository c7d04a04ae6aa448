// The C++ interface over the archive reader: each operation runs one reader
// over the archive; its events go to the caller's reporter and, where they
// explain a failure, into the operation's Result.
#include "qbz/archive.h"

#include <new>
#include <utility>

#include "archive/archive_reader.h"
#include "archive/format.h"
#include "archive/messages.h"
#include "archive/time_zone.h"
#include "library/entries.h"
#include "library/sink_output.h"
#include "platform/secret_memory.h"

namespace qbz {

namespace {

using unqbz::ArchiveReader;
using unqbz::ReaderOptions;

constexpr MessageId kVolumeMissing = 10;
constexpr MessageId kVolumeFailed = 37;
constexpr MessageId kCancelled = 6;
constexpr MessageId kOutOfMemory = 4;

// Messages that say why an operation failed. The partial ones (a file that
// could not be replaced or was skipped, a name refused) let the run go on;
// the others end it.
enum class Failure { none, partial, ending };

Failure failureOf(MessageId id) {
    switch (id) {
    case 2: case 4: case 5: case 6: case 7: case 8: case 10: case 11: case 17: case 18: case 19: case 22: case 23:
    case 29: case 33: case 37: case 38: case 40:
        return Failure::ending;
    case 27: case 42:
        return Failure::partial;
    default:
        break;
    }
    if (id == static_cast<MessageId>(Notice::textTableMissing)) return Failure::ending;
    if (id > static_cast<MessageId>(Notice::textTableMissing)) return Failure::partial;  // a name refused
    return Failure::none;
}

std::string filledIn(MessageId id, std::span<const Argument> arguments) {
    return unqbz::format(unqbz::withoutTextWidths(unqbz::messageText(id)), arguments);
}

}  // namespace

// ------------------------------------------------------------- the archive

// Hidden, as everything of the library but its interface: its members are
// not exported although the class it belongs to is.
class __attribute__((visibility("hidden"))) Archive::Impl {
public:
    Impl(std::string_view path, const Options& options) : path_(path), options_(options) {
        if (options_.password) rememberPassword(*options_.password);
        options_.password.reset();
        zone_ = unqbz::computeTimeZoneOffset();
    }

    // Runs body over a reader made with these options (adjusted for the
    // operation); body may set the status a sink came to. keepsDirectory: the
    // directory read may become the one shown.
    using Body = std::function<int(ArchiveReader&, std::optional<Status>& sinkStatus)>;
    Result run(const Body& body, const std::function<void(ReaderOptions&)>& adjust, bool keepsDirectory);

    void rememberPassword(std::string_view password) {
        password_.text.assign(password.substr(0, kPasswordCapacity));
        hasPassword_ = true;
    }
    const Options& options() const { return options_; }
    bool hasDirectory() const { return hasDirectory_; }
    void forgetDirectory() {
        names_.clear();
        sizes_.clear();
        times_.clear();
        attributes_.clear();
        properties_ = Properties{};
        hasDirectory_ = false;
    }
    void close() {
        forgetDirectory();
        unqbz::platform::scrubString(password_.text);
        hasPassword_ = false;
    }

    const Properties& properties() const { return properties_; }
    size_t entryCount() const { return names_.size(); }
    Entry entry(size_t index) const {
        if (index >= names_.size()) return Entry{};
        return unqbz::publicEntry(names_[index], sizes_[index], times_[index], attributes_[index], zone_);
    }

private:
    class Events;
    ReaderOptions readerOptions() const;
    void keepDirectory(ArchiveReader& reader);

    std::string path_;
    Options options_;  // the password not among them: it is in password_
    unqbz::platform::SecretString password_{kPasswordCapacity + 1};
    bool hasPassword_ = false;
    unqbz::TimeZoneOffset zone_;
    // The directory shown, taken over from the reader that read it.
    bool hasDirectory_ = false;
    std::vector<std::string> names_;
    std::vector<uint64_t> sizes_;
    std::vector<uint32_t> times_;
    std::vector<uint8_t> attributes_;
    Properties properties_;
};

// The reporter of one operation: forwards everything to the caller's
// reporter (or the defaults), answers through the options' callbacks, keeps
// a password entered for the archive's later operations, and notes what the
// result needs.
class Archive::Impl::Events final : public Reporter {
public:
    Events(Impl& archive, Reporter& inner) : archive_(archive), inner_(inner) {}

    using Reporter::message;
    void message(MessageId id, std::span<const Argument> arguments) override {
        note(id, arguments);
        guardedCall([&] { inner_.message(id, arguments); });
    }
    using Reporter::notice;
    void notice(Notice id, std::span<const Argument> arguments) override {
        note(static_cast<MessageId>(id), arguments);
        guardedCall([&] { inner_.notice(id, arguments); });
    }
    bool progress(uint64_t done, uint64_t total) override {
        bool go = guarded([&] { return inner_.progress(done, total); });
        const auto& callback = archive_.options().progress;
        if (go && callback) go = guarded([&] { return callback(done, total); });
        if (!go) stoppedByCaller_ = true;
        return go;
    }
    using Reporter::ask;
    char ask(MessageId question, std::span<const Argument> arguments, std::string_view keys) override {
        // A reporter that fails says no (to 26: quit).
        const char refusal = keys.find('q') != std::string_view::npos ? 'q' : 'n';
        const char answer = guarded([&] { return inner_.ask(question, arguments, keys); }, refusal);
        if (keys.find(answer) == std::string_view::npos) return refusal;
        if (answer == 'n' && question != 26) declined_ = true;
        if (answer == 'q') stoppedByCaller_ = true;
        return answer;
    }
    bool openVolume(std::string_view name) override {
        const auto& callback = archive_.options().nextVolume;
        const bool open = callback ? guarded([&] { return callback(name); }) : guarded([&] { return inner_.openVolume(name); });
        if (!open) volumeRefused_ = true;
        return open;
    }
    PasswordAnswer enterPassword(std::string& buffer) override {
        const auto& callback = archive_.options().askPassword;
        PasswordAnswer answer;
        if (callback)
            answer = guarded([&] { return callback(buffer); }) ? PasswordAnswer::entered : PasswordAnswer::empty;
        else
            answer = guarded([&] { return inner_.enterPassword(buffer); }, PasswordAnswer::failed);
        if (answer == PasswordAnswer::entered && !buffer.empty()) {
            archive_.rememberPassword(buffer);
        } else {
            passwordMissing_ = true;
            if (answer == PasswordAnswer::entered) answer = PasswordAnswer::empty;
        }
        return answer;
    }
    void rename(std::string& name) override {
        guardedCall([&] { inner_.rename(name); });
    }

    // The operation's result: ok when it succeeded, else from the messages
    // that explained its failure. A sink's own verdict comes first (a sink
    // may also stop a run in the last call, which the run does not see).
    Result result(bool succeeded, std::optional<Status> sinkStatus) const {
        if (succeeded && !sinkStatus) return Result{};
        Result r;
        if (succeeded) {
            r.status = *sinkStatus;
            r.message = kCancelled;
            r.text = std::string(unqbz::messageText(kCancelled));
            return r;
        }
        for (const auto& [id, text] : failures_) {
            if (!r.text.empty()) r.text += ' ';
            r.text += text;
        }
        const auto chosen = chosenFailure();
        if (chosen) r.message = failures_[*chosen].first;
        if (threw_) r.status = Status::failed;
        else if (sinkStatus) r.status = *sinkStatus;
        else if (chosen) r.status = statusOf(*chosen);
        else r.status = declined_ || stoppedByCaller_ ? Status::stopped : Status::failed;
        if (r.text.empty()) r.text = std::string(statusText(r.status));
        return r;
    }

private:
    template <class Call>
    void guardedCall(Call call) {
        try {
            call();
        } catch (...) {
            threw_ = true;
        }
    }
    template <class Call, class Value = std::invoke_result_t<Call>>
    Value guarded(Call call, Value onThrow = Value{}) {
        try {
            return call();
        } catch (...) {
            threw_ = true;
            return onThrow;
        }
    }

    void note(MessageId id, std::span<const Argument> arguments) {
        if (failureOf(id) == Failure::none) return;
        try {
            failures_.emplace_back(id, filledIn(id, arguments));
        } catch (const std::bad_alloc&) {
            // The result then says less; the operation goes on as it would.
        }
    }

    // The first failure that ended the operation, else the first partial one.
    std::optional<size_t> chosenFailure() const {
        for (size_t i = 0; i < failures_.size(); ++i)
            if (failureOf(failures_[i].first) == Failure::ending) return i;
        if (!failures_.empty()) return 0;
        return std::nullopt;
    }

    Status statusOf(size_t index) const {
        const MessageId id = failures_[index].first;
        switch (id) {
        case 2: case 33: return Status::notFound;
        case 17: return Status::notArchive;
        case 18: case 19: return Status::otherVersion;
        case 23: return Status::password;
        case 4: return Status::outOfMemory;
        case 5: case 11: case 27: case 42: return Status::writeFailed;
        case 40: return Status::unsupported;
        case kCancelled:
            if (passwordMissing_) return Status::password;
            return Status::stopped;
        case kVolumeFailed:
            // Followed by 10 when the volume is missing or was refused.
            if (index + 1 < failures_.size() && failures_[index + 1].first == kVolumeMissing)
                return volumeRefused_ ? Status::stopped : Status::notFound;
            return Status::damaged;
        case kVolumeMissing: return volumeRefused_ ? Status::stopped : Status::notFound;
        case 7: case 29: case 38: return Status::damaged;
        default: break;
        }
        if (id == static_cast<MessageId>(Notice::textTableMissing)) return Status::unsupported;
        if (id > static_cast<MessageId>(Notice::textTableMissing)) return Status::refused;
        return Status::failed;
    }

    Impl& archive_;
    Reporter& inner_;
    std::vector<std::pair<MessageId, std::string>> failures_;
    bool passwordMissing_ = false;
    bool volumeRefused_ = false;
    bool declined_ = false;
    bool stoppedByCaller_ = false;
    bool threw_ = false;
};

ReaderOptions Archive::Impl::readerOptions() const {
    ReaderOptions o;
    o.archiveName = path_;
    if (hasPassword_) o.password = std::string_view(password_.text);
    o.includePatterns = options_.include;
    o.excludePatterns = options_.exclude;
    o.keepPaths = options_.keepPaths;
    o.nameCase = options_.nameCase == NameCase::lower ? 1 : options_.nameCase == NameCase::upper ? 2 : 0;
    o.portableNames = options_.portableNames;
    o.nameCodePage = options_.codePage;
    o.assumeYes = options_.assumeYes;
    o.continueOnBlockError = options_.continueOnBlockError;
    o.verbosity = static_cast<uint8_t>(std::min(options_.verbosity, 2u));
    o.bufferSize = options_.bufferSize;
    o.threads = options_.threads;
    o.timeZone = zone_;
    return o;
}

void Archive::Impl::keepDirectory(ArchiveReader& reader) {
    // Directories kept are read without an output folder: the names are the
    // reader's own, taken over whole (a million of them must not be copied).
    if (reader.outputPrefix.empty()) {
        names_ = std::move(reader.entryNames);
        names_.resize(reader.entryCount);
    } else {
        names_.resize(reader.entryCount);
        for (uint32_t i = 0; i < reader.entryCount; ++i) names_[i] = std::string(reader.relativeName(i));
    }
    sizes_.assign(reader.entrySizes.begin(), reader.entrySizes.begin() + reader.entryCount);
    times_ = std::move(reader.entryTimes);
    attributes_ = std::move(reader.entryAttributes);
    const unqbz::ArchiveProperties& p = reader.properties();
    properties_.formatVersion = p.formatVersion;
    properties_.split = p.multiVolume;
    properties_.cipher = p.cipherId;
    properties_.dataCheck = p.dataCheckMethod;
    properties_.blockCheck = p.blockCheckMethod;
    properties_.modelLevel = p.modelLevel;
    properties_.blockBytes = reader.blockBytes();
    properties_.memoryNeeded = reader.memoryNeeded();
    const unqbz::DecodingPlan plan = reader.decodingPlan();
    properties_.threads = plan.threads;
    properties_.memoryWithThreads = reader.memoryNeeded(plan);
    properties_.totalSize = reader.totalSize;
    hasDirectory_ = true;
}

Result Archive::Impl::run(const Body& body, const std::function<void(ReaderOptions&)>& adjust, bool keepsDirectory) {
    try {
        ReaderOptions options = readerOptions();
        if (adjust) adjust(options);
        Reporter defaults;
        Events events(*this, options_.reporter != nullptr ? *options_.reporter : defaults);
        ArchiveReader reader(options, events);
        std::optional<Status> sinkStatus;
        int code;
        try {
            code = body(reader, sinkStatus);
        } catch (const std::bad_alloc&) {
            code = -1;
            sinkStatus = Status::outOfMemory;
        }
        if (keepsDirectory && !hasDirectory_ && code == 0) keepDirectory(reader);
        return events.result(code == 0, sinkStatus);
    } catch (const std::bad_alloc&) {
        return Result{Status::outOfMemory, kOutOfMemory, std::string(unqbz::messageText(kOutOfMemory))};
    } catch (...) {
        return Result{Status::failed, 0, std::string(statusText(Status::failed))};
    }
}

namespace {

// For an archive without its state: never given one, moved from, or out of
// memory when it was made.
Result invalid(bool outOfMemory = false) {
    const Status status = outOfMemory ? Status::outOfMemory : Status::invalid;
    try {
        return Result{status, outOfMemory ? kOutOfMemory : 0, std::string(statusText(status))};
    } catch (...) {
        return Result{status, 0, {}};
    }
}

// The status a sink came to, if it stopped the run or threw.
std::optional<Status> sinkVerdict(const unqbz::SinkOutput& output) {
    if (output.exception()) return output.exception();
    if (output.failed()) return Status::writeFailed;
    if (output.stopped()) return Status::stopped;
    return std::nullopt;
}

}  // namespace

Archive::Archive() noexcept = default;

Archive::Archive(std::string_view path, const Options& options) noexcept {
    try {
        impl_ = std::make_unique<Impl>(path, options);
    } catch (...) {
        impl_.reset();
        outOfMemory_ = true;
    }
}

Archive::~Archive() = default;
Archive::Archive(Archive&& other) noexcept = default;
Archive& Archive::operator=(Archive&& other) noexcept = default;

Result Archive::open() {
    if (!impl_) return invalid(outOfMemory_);
    impl_->forgetDirectory();
    return impl_->run([](ArchiveReader& reader, std::optional<Status>&) { return reader.list(); }, {}, true);
}

Result Archive::extract(Sink& sink) {
    if (!impl_) return invalid(outOfMemory_);
    return impl_->run(
        [&](ArchiveReader& reader, std::optional<Status>& verdict) {
            unqbz::SinkOutput output(reader, sink);
            const int code = reader.extract(output);
            verdict = sinkVerdict(output);
            return code;
        },
        {}, true);
}

Result Archive::extract(size_t index, Sink& sink) {
    if (!impl_) return invalid(outOfMemory_);
    if (index > UINT32_MAX) return invalid();
    if (impl_->hasDirectory() && index >= impl_->entryCount()) return invalid();
    bool beyond = false;
    Result r = impl_->run(
        [&](ArchiveReader& reader, std::optional<Status>& verdict) {
            unqbz::SinkOutput output(reader, sink);
            const int code = reader.extract(output);
            beyond = code == 0 && index >= reader.entryCount;
            verdict = sinkVerdict(output);
            return code;
        },
        [&](ReaderOptions& options) { options.onlyEntry = static_cast<uint32_t>(index); }, true);
    return beyond ? invalid() : r;
}

Result Archive::extractTo(std::string_view directory) {
    if (!impl_) return invalid(outOfMemory_);
    return impl_->run([](ArchiveReader& reader, std::optional<Status>&) { return reader.extract(); },
                      [&](ReaderOptions& options) { options.outputDir = std::string(directory); }, false);
}

Result Archive::test(TestDepth depth) {
    if (!impl_) return invalid(outOfMemory_);
    return impl_->run(
        [depth](ArchiveReader& reader, std::optional<Status>&) { return reader.test(depth == TestDepth::full); }, {},
        true);
}

void Archive::close() noexcept {
    if (impl_) impl_->close();
}

const Properties& Archive::properties() const noexcept {
    static const Properties none;
    return impl_ ? impl_->properties() : none;
}

size_t Archive::entryCount() const noexcept { return impl_ ? impl_->entryCount() : 0; }

Entry Archive::entry(size_t index) const noexcept { return impl_ ? impl_->entry(index) : Entry{}; }

}  // namespace qbz

#include "archive/output.h"

#include <algorithm>
#include <cctype>
#include <ctime>

#include "platform/file_output.h"
#include "platform/text_encoding.h"

namespace unqbz {

namespace {

bool isSeparator(char c) { return c == '/' || c == '\\'; }

bool isLeapYear(uint32_t year) {
    if (year <= 1581) return year % 4 == 0;
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

uint32_t monthLength(uint32_t month, uint32_t year) {
    static constexpr uint8_t lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) return 31;
    if (month == 2 && isLeapYear(year)) return 29;
    return lengths[month - 1];
}

struct DosFields {
    uint32_t year, month, day, hour, rest;  // rest: minutes and seconds (bits 10..0)
};

DosFields split(uint32_t t) {
    return {1980 + (t >> 25), (t >> 21) & 15, (t >> 16) & 31, (t >> 11) & 31, t & 0x7FF};
}

uint32_t join(const DosFields& f) {
    return ((f.year - 1980) & 0x7F) << 25 | (f.month & 15) << 21 | (f.day & 31) << 16 | (f.hour & 31) << 11 | f.rest;
}

}  // namespace

uint32_t shiftHours(uint32_t time, uint32_t hours, bool forward) {
    DosFields f = split(time);
    if (forward) {
        if (f.hour + hours <= 23) {
            f.hour += hours;
            return join(f);
        }
        f.hour = (f.hour + hours - 24) % 24;
        if (f.month < 1 || f.month > 12) return 0;
        if (f.day + 1 <= monthLength(f.month, f.year)) {
            f.day += 1;
        } else {
            f.day = 1;
            if (f.month == 12) {
                if (f.year >= 2107) return 0;  // the year field ends at 2107
                f.month = 1;
                f.year += 1;
            } else {
                f.month += 1;
            }
        }
        return join(f);
    }
    if (f.hour >= hours) {
        f.hour -= hours;
        return join(f);
    }
    f.hour = (f.hour + 24 - hours % 24) % 24;
    if (f.day > 1) {
        f.day -= 1;
    } else if (f.month <= 1) {
        f.month = 12;
        f.day = 31;
        if (f.year > 1980) f.year -= 1;
    } else {
        f.month -= 1;
        f.day = monthLength(f.month, f.year);
    }
    return join(f);
}

uint32_t localToUtc(uint32_t time, TimeZoneOffset zone) {
    if (zone.zoneDirection == 1) return shiftHours(time, zone.zoneHours, false);
    if (zone.zoneDirection == 2) return shiftHours(time, zone.zoneHours, true);
    return time;
}

std::optional<int64_t> dosTimeToSeconds(uint32_t time) {
    DosFields f = split(time);
    uint32_t minute = (time >> 5) & 63, second = (time & 31) * 2;
    if (f.month < 1 || f.month > 12 || f.day < 1 || f.day > monthLength(f.month, f.year) || f.hour > 23 ||
        minute > 59 || second > 59)
        return std::nullopt;
    // Days since 1970 by the civil-calendar formula (no time-zone lookups).
    int64_t y = f.year - (f.month <= 2 ? 1 : 0);
    int64_t era = y / 400;
    int64_t yoe = y - era * 400;
    int64_t mp = (f.month + 9) % 12;
    int64_t doy = (153 * mp + 2) / 5 + f.day - 1;
    int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    int64_t days = era * 146097 + doe - 719468;
    return days * 86400 + f.hour * 3600 + minute * 60 + second;
}

void setFileTimeAndAttributes(const std::string& name, uint32_t time, uint32_t attributes, TimeZoneOffset zone) {
    // An impossible stored date (31 April, month 13) is not made plausible
    // by the shift: the file then keeps the time it has.
    if (dosTimeToSeconds(time))
        if (auto seconds = dosTimeToSeconds(localToUtc(time, zone))) platform::setLastWriteTime(name, *seconds);
    if (attributes & 1) platform::clearWriteBits(name);
}

int makeDirectories(const std::string& path) {
    size_t i = 0;
    if (path.size() >= 2 && ((std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':') || path[0] == '.'))
        i = 2;
    if (i < path.size() && isSeparator(path[i])) ++i;
    int failed = 0;
    for (; i <= path.size(); ++i) {
        if (i < path.size() && !isSeparator(path[i])) continue;
        std::string level = path.substr(0, i);
        if (level.empty() || isSeparator(level.back())) continue;
        if (!platform::isDirectory(level) && !platform::makeDirectory(level)) failed = 1;
    }
    return failed;
}

int preparePrefix(const ReaderOptions& options, Reporter& reporter, std::string& prefix) {
    prefix.clear();
    if (!options.outputDir) return 0;
    const std::string& s = *options.outputDir;
    size_t length = s.size();
    if (length == 0) return 0;
    if (s == ".") {
        prefix = "./";
        return 0;
    }
    // "..", "./" and a drive ("d:") are used as they are; any other
    // two-character name (such as "a/" or "a.") is an ordinary folder below.
    if (s == ".." || (length == 2 && s[0] == '.' && isSeparator(s[1]))) {
        prefix = s == ".." ? "../" : "./";
        return 0;
    }
    if (length == 2 && s[1] == ':') {
        prefix = s;
        return 0;
    }
    if (length == 3 && s[1] == ':' && isSeparator(s[2])) {
        prefix = s;
        return 0;
    }
    std::string path = s;
    if (isSeparator(path.back())) path.pop_back();
    if (path.empty()) {  // the root folder itself
        prefix = s;
        return 0;
    }
    if (!platform::isDirectory(path)) {
        if (!options.assumeYes) {
            if (reporter.ask(24, {path}, "yn") == 'n') return -3;
        }
        if (makeDirectories(path) != 0) return -2;
    }
    prefix = path + '/';
    return 0;
}

bool isUnsafeEntryName(std::string_view name) {
    if (!name.empty() && isSeparator(name.front())) return true;
    size_t start = 0;
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i < name.size() && !isSeparator(name[i])) continue;
        if (name.substr(start, i - start) == "..") return true;
        start = i + 1;
    }
    return false;
}

namespace {

// The folder part of an entry name: up to its last separator past the
// prefix (a separator right after the prefix does not count), or the prefix
// when there is none.
std::string_view folderOf(std::string_view name, size_t prefixLength) {
    for (size_t i = name.size(); i-- > prefixLength + 1;)
        if (isSeparator(name[i])) return name.substr(0, i);
    return name.substr(0, std::min(prefixLength, name.size()));
}

// The length of the leading folders two folder paths share: up to a
// separator of both, or the whole of one where the other goes on with a
// separator (or ends too).
size_t sharedFolderLength(std::string_view a, std::string_view b) {
    const size_t n = std::min(a.size(), b.size());
    size_t shared = 0;
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return shared;
        if (isSeparator(a[i])) shared = i;
    }
    if (a.size() == b.size()) return n;
    return isSeparator((a.size() > b.size() ? a : b)[n]) ? n : shared;
}

// Calls step with each level of folder longer than from (a separator
// position, or the whole folder), from the top down, until step returns false;
// false then, true when every level passed.
template <class Step>
bool forEachLevel(std::string_view folder, size_t from, Step step) {
    for (size_t p = from + 1; p <= folder.size(); ++p)
        if ((p == folder.size() || isSeparator(folder[p])) && !step(folder.substr(0, p))) return false;
    return true;
}

// True when a part of the name past the prefix, or the whole name, is longer
// than the file system takes.
bool tooLong(std::string_view name, size_t prefixLength, const platform::NameLimits& limits) {
    if (name.size() > limits.path) return true;
    size_t start = prefixLength;
    for (size_t i = prefixLength; i <= name.size(); ++i) {
        if (i < name.size() && !isSeparator(name[i])) continue;
        if (i - start > limits.component) return true;
        start = i + 1;
    }
    return false;
}

// The files and folders the selected entries of one run are written as, in
// an open-addressing table. A key is a leading part of an entry's own name
// (its entry number and length), so no name is copied; the names must not
// change while the table lives.
class TakenNames {
public:
    enum class Use : uint8_t { none, file, folder };

    explicit TakenNames(std::span<const std::string> names) : names_(names) { slots_.resize(64); }

    Use find(std::string_view path) const {
        for (size_t i = slotOf(path);; i = (i + 1) & (slots_.size() - 1)) {
            const Slot& slot = slots_[i];
            if (slot.entry == kEmpty) return Use::none;
            if (keyOf(slot) == path) return slot.folder ? Use::folder : Use::file;
        }
    }

    // path is names[entry] or a leading part of it, not in the table yet.
    void add(std::string_view path, uint32_t entry, Use use) {
        if (2 * (used_ + 1) > slots_.size()) grow();
        place(Slot{entry, static_cast<uint32_t>(path.size()), use == Use::folder});
        ++used_;
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Slot {
        uint32_t entry = kEmpty;
        uint32_t length : 31 = 0;
        uint32_t folder : 1 = 0;
    };

    std::string_view keyOf(const Slot& slot) const { return std::string_view(names_[slot.entry]).substr(0, slot.length); }
    size_t slotOf(std::string_view path) const { return std::hash<std::string_view>{}(path) & (slots_.size() - 1); }

    void place(const Slot& slot) {
        size_t i = slotOf(keyOf(slot));
        while (slots_[i].entry != kEmpty) i = (i + 1) & (slots_.size() - 1);
        slots_[i] = slot;
    }

    void grow() {
        std::vector<Slot> old(slots_.size() * 2);
        old.swap(slots_);
        for (const Slot& slot : old)
            if (slot.entry != kEmpty) place(slot);
    }

    std::span<const std::string> names_;
    std::vector<Slot> slots_;
    size_t used_ = 0;
};

// Why a selected entry is not extracted, if it is not.
std::optional<Notice> refusalOf(uint32_t e, std::span<const std::string> names, size_t prefixLength,
                                const platform::NameLimits& limits, TakenNames& taken, std::string& linkFree,
                                std::string& accepted) {
    const std::string_view name = names[e];
    if (isUnsafeEntryName(name.substr(std::min(prefixLength, name.size())))) return Notice::nameLeavesOutputFolder;
    if (tooLong(name, prefixLength, limits)) return Notice::nameTooLong;
    const std::string_view folder = folderOf(name, prefixLength);
    // A folder below the prefix that is a symbolic link could lead the file
    // outside the output folder. Levels shared with the folder of the last
    // entry that passed were found to be no links then.
    const size_t checked = std::max(prefixLength, sharedFolderLength(linkFree, folder));
    if (!forEachLevel(folder, checked, [](std::string_view level) { return !platform::isSymbolicLink(std::string(level)); }))
        return Notice::nameThroughLinkedFolder;
    linkFree.assign(folder);
    // Levels shared with the folder of the last accepted entry are folders
    // in the table already.
    const size_t known = std::max(prefixLength, sharedFolderLength(accepted, folder));
    if (!forEachLevel(folder, known, [&](std::string_view level) { return taken.find(level) != TakenNames::Use::file; }) ||
        taken.find(name) != TakenNames::Use::none)
        return Notice::nameTaken;
    forEachLevel(folder, known, [&](std::string_view level) {
        if (taken.find(level) == TakenNames::Use::none) taken.add(level, e, TakenNames::Use::folder);
        return true;
    });
    taken.add(name, e, TakenNames::Use::file);
    accepted.assign(folder);
    return std::nullopt;
}

}  // namespace

FolderResult createDirectories(std::span<const std::string> names, std::span<uint8_t> attributes, size_t prefixLength,
                               Reporter& reporter) {
    FolderResult result;
    const auto selected = [&](size_t e) { return (attributes[e] & entrySelected) != 0; };
    const std::string prefix = names.empty() ? std::string() : names[0].substr(0, std::min(prefixLength, names[0].size()));
    const platform::NameLimits limits = platform::nameLimits(prefix.empty() ? std::string(".") : prefix);
    {
        TakenNames taken(names);
        std::string linkFree, accepted;
        for (size_t e = 0; e < names.size(); ++e) {
            if (!selected(e)) continue;
            const std::optional<Notice> refusal =
                refusalOf(static_cast<uint32_t>(e), names, prefixLength, limits, taken, linkFree, accepted);
            if (!refusal) continue;
            reporter.notice(*refusal, {names[e]});
            attributes[e] &= static_cast<uint8_t>(~entrySelected);
            ++result.refused;
        }
    }
    // Levels shared with the folder made last exist already.
    std::string made;
    for (size_t e = names.size(); e-- > 0;) {
        if (!selected(e) || names[e].size() <= prefixLength) continue;
        const std::string_view folder = folderOf(names[e], prefixLength);
        const size_t existing = std::max(prefixLength, sharedFolderLength(made, folder));
        const bool created = forEachLevel(folder, existing, [](std::string_view level) {
            const std::string path(level);
            return platform::isDirectory(path) || platform::makeDirectory(path) || platform::isDirectory(path);
        });
        if (!created) {
            result.failed = true;
            return result;
        }
        made.assign(folder);
    }
    return result;
}

OutputWriter::OutputWriter(EntryTable entries, const ReaderOptions& options, Reporter& reporter, Stream& outputStream,
                           FileStream& outputFile)
    : entries_(entries), options_(options), reporter_(reporter), outputStream_(outputStream), outputFile_(outputFile) {}

OutputWriter::~OutputWriter() { abandon(); }

void OutputWriter::abandon() {
    if (replacement_) {
        replacement_->discard();
        replacement_.reset();
    }
}

const std::string& OutputWriter::failedName() const {
    return failedEntry_ ? entries_.names[*failedEntry_] : currentName();
}

const std::string& OutputWriter::currentName() const {
    static const std::string none;
    if (entries_.names.empty()) return none;
    return entries_.names[std::min<size_t>(currentEntry_, entries_.names.size() - 1)];
}

int OutputWriter::openOutputFile(std::string& name) {
    for (;;) {
        bool replacing = platform::isFile(name);
        if (replacing) {
            if (skipExisting_) return 2;
            if (quitRequested_) return 3;
            const char answer = options_.assumeYes || overwriteAll_ ? 'y' : reporter_.ask(26, {name}, "ynaqre");
            switch (answer) {
                case 'n':
                    return 2;
                case 'a':
                    overwriteAll_ = true;
                    break;
                case 'q':
                    quitRequested_ = true;
                    return 3;
                case 'r':
                    reporter_.rename(name);
                    platform::truncateToBytes(name, kMaxNameBytes);
                    continue;
                case 'e':
                    skipExisting_ = true;
                    return 2;
                default:
                    break;
            }
            // Overwrite: the new contents go to a temporary file first.
            std::optional<platform::TemporaryFile> temporary;
            if (platform::canReplace(name)) temporary = platform::TemporaryFile::createBeside(name);
            if (!temporary) {
                reporter_.message(27, {name});
                filesFailed_ = true;
                return 4;
            }
            outputStream_.flush();
            if (outputFile_.open(temporary->name()) != 0) return 1;  // the temporary goes with it
            replacement_ = std::move(temporary);
            return 0;
        }
        outputStream_.flush();
        return outputFile_.open(name) != 0 ? 1 : 0;
    }
}

void OutputWriter::completeEntry() {
    outputStream_.flush();
    bool failed = outputStream_.error() != 0;
    outputFile_.close();
    failed = failed || outputFile_.error() != 0;
    fileOpen_ = false;
    uint32_t e = currentEntry_;
    if (selected(e)) {
        const std::string& name = entries_.names[e];
        if (failed) failedEntry_ = e;
        if (replacement_) {
            // A failed write must not destroy the old file; a rename that
            // fails leaves it as well.
            if (failed) {
                abandon();
            } else {
                setFileTimeAndAttributes(replacement_->name(), entries_.times[e], entries_.attributes[e] & 7,
                                         options_.timeZone);
                const bool replaced = replacement_->commit(name);
                replacement_.reset();
                if (!replaced) {
                    reporter_.message(27, {name});
                    reporter_.message(42, {name});
                    filesFailed_ = true;
                }
            }
        } else {
            setFileTimeAndAttributes(name, entries_.times[e], entries_.attributes[e] & 7, options_.timeZone);
        }
    }
    entryDone_ = 0;
    ++currentEntry_;
}

size_t OutputWriter::writeToEntry(const uint8_t* data, size_t n) {
    if (currentEntry_ >= entryCount()) return n + 1;
    uint64_t size = entries_.sizes[currentEntry_];
    if (entryDone_ >= size) {
        completeEntry();
        return currentEntry_ >= entryCount() ? n + 1 : 0;
    }
    size_t k = static_cast<size_t>(std::min<uint64_t>(n, size - entryDone_));
    // Writes go in pieces the stream interface can carry.
    for (size_t done = 0; done < k;) {
        uint32_t piece = static_cast<uint32_t>(std::min<size_t>(k - done, 0x40000000));
        outputStream_.write(data + done, piece);
        done += piece;
    }
    bytesWritten_ += k;
    return k;
}

int OutputWriter::deliver(const uint8_t* data, size_t n) {
    for (;;) {
        // After a write error nothing more is written: the run ends there.
        if (currentEntry_ >= entryCount() || outputStream_.error() != 0) return 0;
        uint32_t e = currentEntry_;
        if (selected(e) && !fileOpen_) {
            switch (openOutputFile(entries_.names[e])) {
                case 0:
                    fileOpen_ = true;
                    break;
                case 3:
                    return 2;
                case 1:
                    outputStream_.clearError();
                    filesFailed_ = true;
                    [[fallthrough]];
                default:
                    reporter_.message(42, {entries_.names[e]});
                    entries_.attributes[e] &= static_cast<uint8_t>(~entrySelected);
                    break;
            }
        }
        size_t k;
        if (selected(e)) {
            k = writeToEntry(data, n);
            if (k > n) return 0;
            entryDone_ += k;
        } else {
            k = static_cast<size_t>(std::min<uint64_t>(n, entries_.sizes[e] - entryDone_));
            entryDone_ += k;
            if (writeToEntry(nullptr, 0) > 0) return 0;
        }
        if (data) data += k;
        n -= k;
        if (currentEntry_ >= entryCount()) return 0;
        if (n == 0 && entryDone_ < entries_.sizes[currentEntry_]) return 0;
    }
}

}  // namespace unqbz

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

int preparePrefix(Settings& settings, Console& console, std::string& prefix) {
    prefix.clear();
    if (!settings.outputDir) return 0;
    const std::string& s = *settings.outputDir;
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
        if (!settings.assumeYes) {
            console.message(24, {path});
            if (console.askChoice("yn") == 1) return -3;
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

int createDirectories(std::span<const std::string> names, std::span<uint8_t> attributes, size_t prefixLength) {
    for (size_t e = 0; e < names.size(); ++e) {
        std::string_view rest = std::string_view(names[e]).substr(std::min(prefixLength, names[e].size()));
        if (isUnsafeEntryName(rest)) attributes[e] &= static_cast<uint8_t>(~entrySelected);
    }
    for (size_t e = names.size(); e-- > 0;) {
        if (!(attributes[e] & entrySelected)) continue;
        const std::string& name = names[e];
        if (name.size() <= prefixLength) continue;
        // A folder below the prefix that is a symbolic link could lead the
        // file outside the output folder: such an entry is not extracted.
        bool linked = false;
        for (size_t i = prefixLength + 1; i < name.size() && !linked; ++i)
            linked = isSeparator(name[i]) && platform::isSymbolicLink(name.substr(0, i));
        if (linked) {
            attributes[e] &= static_cast<uint8_t>(~entrySelected);
            continue;
        }
        for (size_t i = prefixLength + 1; i < name.size(); ++i) {
            if (!isSeparator(name[i])) continue;
            std::string path = name.substr(0, i);
            if (!platform::isDirectory(path) && makeDirectories(path) != 0) return 1;
        }
    }
    return 0;
}

OutputWriter::OutputWriter(EntryTable entries, Settings& settings, Console& console, Stream& outputStream,
                           FileStream& outputFile, TimeZoneOffset zone)
    : entries_(entries),
      settings_(settings),
      console_(console),
      outputStream_(outputStream),
      outputFile_(outputFile),
      zone_(zone) {}

OutputWriter::~OutputWriter() { abandon(); }

void OutputWriter::abandon() {
    if (replacement_) {
        platform::discardPendingTemporary();
        replacement_.reset();
    }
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
            size_t choice = 0;
            if (!settings_.assumeYes) {
                console_.message(26, {name});
                choice = console_.askChoice("ynaqre");
            }
            switch (choice) {
                case 1:
                    return 2;
                case 2:
                    settings_.assumeYes = true;
                    break;
                case 3:
                    quitRequested_ = true;
                    return 3;
                case 4:
                    console_.askFileName(name);
                    platform::truncateToBytes(name, Console::fileNameCapacity);
                    continue;
                case 5:
                    skipExisting_ = true;
                    return 2;
                default:
                    break;
            }
            // Overwrite: the new contents go to a temporary file first.
            std::optional<std::string> temporary;
            if (platform::canReplace(name)) temporary = platform::createTemporaryBeside(name);
            if (!temporary) {
                console_.message(27, {name});
                filesFailed_ = true;
                return 4;
            }
            outputStream_.flush();
            if (outputFile_.open(*temporary) != 0) {
                platform::discardPendingTemporary();
                return 1;
            }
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
        if (replacement_) {
            // A failed write must not destroy the old file; a rename that
            // fails leaves it as well.
            if (failed) {
                abandon();
            } else {
                setFileTimeAndAttributes(*replacement_, entries_.times[e], entries_.attributes[e] & 7, zone_);
                replacement_.reset();
                if (!platform::commitPendingTemporary(name)) {
                    console_.message(27, {name});
                    console_.message(42, {name});
                    filesFailed_ = true;
                }
            }
        } else {
            setFileTimeAndAttributes(name, entries_.times[e], entries_.attributes[e] & 7, zone_);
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
        if (currentEntry_ >= entryCount()) return 0;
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
                    console_.message(42, {entries_.names[e]});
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

// What the reader tells and asks whoever runs it: numbered messages and
// notices as events with their arguments, progress, the questions and the
// password. The program's console implements it.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "archive/format.h"
#include "archive/messages.h"

namespace unqbz {

enum class PasswordAnswer {
    entered,   // buffer holds the password
    rejected,  // the entry was refused
    empty,     // nothing was typed, or no password can be given
    failed,    // the entry itself failed (out of memory)
};

// Every member has a default: the answers of a caller that shows nothing and
// asks nobody (every question answered yes, every volume read, no password).
class Reporter {
public:
    virtual ~Reporter() = default;

    // A numbered message of the catalogue (messages.h) with its arguments,
    // in the order and at the moments the reader reaches them.
    virtual void message(MessageId, std::span<const FormatArg>) {}
    void message(MessageId id, std::initializer_list<FormatArg> arguments = {}) {
        message(id, std::span<const FormatArg>(arguments.begin(), arguments.size()));
    }
    virtual void notice(Notice, std::span<const FormatArg>) {}
    void notice(Notice id, std::initializer_list<FormatArg> arguments = {}) {
        notice(id, std::span<const FormatArg>(arguments.begin(), arguments.size()));
    }
    // Before each block of an extraction or a test: done of total bytes
    // decoded. False stops the operation (it then fails with message 6).
    virtual bool progress(uint64_t /*done*/, uint64_t /*total*/) { return true; }
    // A question: the message that asks it (24 create the output folder, 26
    // overwrite a file, 41 go on without a data checksum) and the keys that
    // may answer it, lower-case letters; returns one of them. The first key
    // is always yes.
    virtual char ask(MessageId, std::span<const FormatArg>, std::string_view keys) { return keys.front(); }
    char ask(MessageId question, std::initializer_list<FormatArg> arguments, std::string_view keys) {
        return ask(question, std::span<const FormatArg>(arguments.begin(), arguments.size()), keys);
    }
    // Before each further volume of a split archive is opened: true to read it.
    virtual bool openVolume(std::string_view /*name*/) { return true; }
    // The password of an encrypted archive, into buffer (which holds
    // nothing else; at most kPasswordCapacity bytes are used).
    virtual PasswordAnswer enterPassword(std::string& /*buffer*/) { return PasswordAnswer::empty; }
    // After the answer r to question 26: the new name for the file.
    virtual void rename(std::string& /*name*/) {}
};

// Bytes of a password that are used; the rest of a longer one is ignored.
inline constexpr size_t kPasswordCapacity = 384;
// Bytes of a new name given through rename(); a longer one is cut.
inline constexpr size_t kMaxNameBytes = 512;

// Forwards everything to another reporter and adds up the milliseconds its
// questions (and the password and volume questions) took to be answered, so
// that speed figures can leave the waiting out.
class TimedReporter final : public Reporter {
public:
    explicit TimedReporter(Reporter& inner) : inner_(&inner) {}

    uint64_t waitedMs() const { return waitedMs_; }
    void resetWaited() { waitedMs_ = 0; }

    using Reporter::message;
    void message(MessageId id, std::span<const FormatArg> arguments) override { inner_->message(id, arguments); }
    using Reporter::notice;
    void notice(Notice id, std::span<const FormatArg> arguments) override { inner_->notice(id, arguments); }
    bool progress(uint64_t done, uint64_t total) override { return inner_->progress(done, total); }
    using Reporter::ask;
    char ask(MessageId question, std::span<const FormatArg> arguments, std::string_view keys) override;
    bool openVolume(std::string_view name) override;
    PasswordAnswer enterPassword(std::string& buffer) override;
    void rename(std::string& name) override;

private:
    Reporter* inner_;
    uint64_t waitedMs_ = 0;
};

}  // namespace unqbz

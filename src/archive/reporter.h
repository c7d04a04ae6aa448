// What the reader tells and asks whoever runs it (qbz::Reporter, public: the
// program's console and the library's callers implement it), and the timing
// of its questions.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "archive/format.h"
#include "archive/messages.h"
#include "qbz/reporter.h"

namespace unqbz {

// The reporting interface is the library's public one.
using qbz::kMaxNameBytes;
using qbz::kPasswordCapacity;
using qbz::PasswordAnswer;
using qbz::Reporter;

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

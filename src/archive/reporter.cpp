/*
 * Gives the public reporting interface its passive defaults and times the questions forwarded to
 * an inner reporter. The four methods that wait for an answer go through timed(), which adds the
 * elapsed milliseconds to waitedMs_ until resetWaited() clears it. The inner reporter is held by
 * pointer, so it must outlive the wrapper.
 */
#include "archive/reporter.h"

#include "platform/clock.h"

// The public interface's defaults: nothing shown, every question yes.
namespace qbz {

Reporter::~Reporter() = default;
void Reporter::message(MessageId, std::span<const Argument>) {}
void Reporter::notice(Notice, std::span<const Argument>) {}
bool Reporter::progress(std::uint64_t, std::uint64_t) { return true; }
// The first key is the answer, so "yn" gives 'y'.
char Reporter::ask(MessageId, std::span<const Argument>, std::string_view keys) { return keys.empty() ? 'y' : keys.front(); }
bool Reporter::openVolume(std::string_view) { return true; }
PasswordAnswer Reporter::enterPassword(std::string&) { return PasswordAnswer::empty; }
void Reporter::rename(std::string&) {}

}  // namespace qbz

namespace unqbz {

namespace {

// Runs the question and adds the time it took to waited.
template <class Question>
auto timed(uint64_t& waited, Question question) {
    const uint32_t start = platform::tickMs();
    struct AddOnExit {
        uint64_t& waited;
        uint32_t start;
        // A destructor does the adding so that void questions, and ones that throw, are counted
        // too.
        ~AddOnExit() { waited += platform::tickMs() - start; }
    } add{waited, start};
    return question();
}

}  // namespace

char TimedReporter::ask(MessageId question, std::span<const FormatArg> arguments, std::string_view keys) {
    return timed(waitedMs_, [&] { return inner_->ask(question, arguments, keys); });
}

bool TimedReporter::openVolume(std::string_view name) {
    return timed(waitedMs_, [&] { return inner_->openVolume(name); });
}

PasswordAnswer TimedReporter::enterPassword(std::string& buffer) {
    return timed(waitedMs_, [&] { return inner_->enterPassword(buffer); });
}

void TimedReporter::rename(std::string& name) {
    timed(waitedMs_, [&] { inner_->rename(name); });
}

}  // namespace unqbz

// libqbz's reporting interface: what an archive operation tells and asks
// whoever runs it — numbered messages and notices with their arguments,
// progress, and the questions (output folder, overwriting, volumes, the
// password). A front end such as unqbz shows the messages and asks the
// questions; the defaults show nothing and answer every question yes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#ifndef QBZ_API
#define QBZ_API __attribute__((visibility("default")))
#endif

namespace qbz {

// A message number: 1..42 the catalogue's (each with a fixed occasion and
// arguments), 100 and up the notices below. messageText() gives the text.
using MessageId = std::uint32_t;

// Messages outside the numbered catalogue. The ones about an entry take its
// name as their one argument.
enum class Notice : MessageId {
    // A text sub-block uses the byte substitution table, which this library does not have.
    textTableMissing = 100,
    // An entry is not extracted: its name starts with a separator or has a ".." component.
    nameLeavesOutputFolder,
    // An entry is not extracted: a folder on its way is a symbolic link.
    nameThroughLinkedFolder,
    // An entry is not extracted: a part of its name, or the whole path, is too long for the file system.
    nameTooLong,
    // An entry is not extracted: an earlier entry is written under that name or needs it as a folder,
    // or needs one of its folders as a file.
    nameTaken,
};

// One argument of a message, as its text's conversions take them in order:
// %d i32, %u u32, %U u64, %f f64, %s text, %c character, %z bytes.
struct Argument {
    enum class Kind { i32, u32, u64, f64, text, bytes, character };
    Kind kind;
    std::int64_t i = 0;
    std::uint64_t u = 0;
    double d = 0;
    std::string_view s;  // text and bytes: viewed, valid during the call only

    Argument(std::int32_t v) : kind(Kind::i32), i(v) {}
    Argument(std::uint32_t v) : kind(Kind::u32), u(v) {}
    Argument(std::uint64_t v) : kind(Kind::u64), u(v) {}
    Argument(double v) : kind(Kind::f64), d(v) {}
    Argument(std::string_view v) : kind(Kind::text), s(v) {}
    Argument(const char* v) : kind(Kind::text), s(v) {}
    Argument(const std::string& v) : kind(Kind::text), s(v) {}
    static Argument character(char c) {
        Argument a(static_cast<std::uint32_t>(static_cast<unsigned char>(c)));
        a.kind = Kind::character;
        return a;
    }
    static Argument bytes(std::span<const std::uint8_t> b) {
        Argument a(std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        a.kind = Kind::bytes;
        return a;
    }
};

enum class PasswordAnswer {
    entered,   // the buffer holds the password
    rejected,  // the entry was refused
    empty,     // nothing was typed, or no password can be given
    failed,    // the entry itself failed (out of memory)
};

// The bytes of a password that are used; the rest of a longer one is ignored.
inline constexpr std::size_t kPasswordCapacity = 384;
// The bytes of a new name that rename() may give; a longer one is cut.
inline constexpr std::size_t kMaxNameBytes = 512;

// Every member has a default: the answers of a caller that shows nothing and
// asks nobody — every question answered yes, every volume read, no password.
// An operation calls its reporter from the thread that runs it, in the order
// of the events; an exception a reporter throws ends the operation, which
// then fails.
class QBZ_API Reporter {
public:
    virtual ~Reporter();

    // A numbered message with its arguments, at the moment the operation
    // reaches it: the stages (34 archive, 3 entries, 9 model, 32 decoding,
    // 12/14 testing), progress figures (25 extracting, 15 testing, 1 a file
    // done, 30/31 time and amount), findings (38 block checksum) and the
    // failure of an operation (its result carries that message as well).
    virtual void message(MessageId id, std::span<const Argument> arguments);
    void message(MessageId id, std::initializer_list<Argument> arguments = {}) {
        message(id, std::span<const Argument>(arguments.begin(), arguments.size()));
    }
    virtual void notice(Notice id, std::span<const Argument> arguments);
    void notice(Notice id, std::initializer_list<Argument> arguments = {}) {
        notice(id, std::span<const Argument>(arguments.begin(), arguments.size()));
    }
    // Before each block of an extraction or a test: done of total bytes
    // decoded so far. False stops the operation (it fails with message 6).
    virtual bool progress(std::uint64_t done, std::uint64_t total);
    // A question: the message that asks it (24 create the missing output
    // folder, 26 overwrite an existing file, 41 go on although the archive
    // has no data checksum), its arguments and the lower-case keys that may
    // answer it; returns one of them. The first key is always yes; 26 also
    // takes a (all), q (quit), r (rename) and e (skip every existing file).
    virtual char ask(MessageId question, std::span<const Argument> arguments, std::string_view keys);
    char ask(MessageId question, std::initializer_list<Argument> arguments, std::string_view keys) {
        return ask(question, std::span<const Argument>(arguments.begin(), arguments.size()), keys);
    }
    // Before each further volume of a split archive is opened, with its file
    // name: true to read it.
    virtual bool openVolume(std::string_view name);
    // The password of an encrypted archive, into buffer (empty, with room for
    // kPasswordCapacity bytes reserved, overwritten when no longer needed).
    virtual PasswordAnswer enterPassword(std::string& buffer);
    // After the answer r to question 26: the new name for the file.
    virtual void rename(std::string& name);
};

// The text of a message or a notice before its arguments are filled in
// (printf-style); empty for a number without one.
QBZ_API std::string_view messageText(MessageId id) noexcept;
// The text with its arguments filled in, on one line and without padding;
// characters a terminal would act on are escaped as `ls -b` writes them.
// Empty when memory runs out.
QBZ_API std::string formatMessage(MessageId id, std::span<const Argument> arguments) noexcept;

}  // namespace qbz

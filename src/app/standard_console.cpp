#include "app/standard_console.h"

#include <algorithm>

#include "app/screen_text.h"

namespace unqbz {

namespace {

constexpr std::string_view fileNameRedraw = "New name: ";
constexpr std::string_view fileNameFull = "[full: 512 characters at most]";

bool updatesInPlace(MessageId id) { return id == 1 || id == 15 || id == 25 || id == 30 || id == 31; }
// The per-file report and the time line stay on screen: they end their row,
// so that the next in-place message starts below them instead of wiping them.
bool keepsItsRow(MessageId id) { return id == 1 || id == 30; }
// Placed with a carriage return over the row before. The row is cleared
// first: the overwrite question and its answers may be shorter than the
// progress line or the question they replace.
bool returnsOnly(MessageId id) { return id == 16 || id == 26 || id == 27 || id == 42; }
// Figures that only make sense while they are being redrawn.
bool progressOnly(MessageId id) { return id == 15 || id == 25; }

}  // namespace

void StandardConsole::message(MessageId id, std::span<const FormatArg> arguments) {
    if (id >= messageCount) return;
    if (id == 9) promptTimeMs_ = 0;
    const unsigned columns = output().terminalColumns();
    std::string line;
    if (columns == 0) {
        // Into a pipe or a file: whole lines, names unpadded, no redraws.
        lastMessageId_ = id;
        if (progressOnly(id)) return;
        line += '\n';
        line += format(withoutTextWidths(messageText(id)), arguments);
    } else {
        // One row less than the width: a full row would leave the cursor
        // waiting to wrap on some terminals.
        const size_t width = columns - 1;
        std::string shown = fittedText(messageText(id), arguments, width);
        const size_t length = displayLength(shown);
        if (updatesInPlace(id)) {
            if (id != lastMessageId_) {
                line = clearLine(width);
            } else {
                line += '\r';
                // A shorter figure than the one before must not leave its tail.
                if (length < shownLength_) shown.append(std::min(shownLength_, width) - length, ' ');
            }
            line += shown;
            if (keepsItsRow(id)) line += '\n';
        } else if (returnsOnly(id)) {
            line = clearLine(width);
            line += shown;
        } else {
            line += '\n';
            line += shown;
        }
        shownLength_ = keepsItsRow(id) ? 0 : length;
    }
    lastMessageId_ = id;
    output().write(line);
    output().flush();
}

void StandardConsole::askFileName(std::string& name) {
    std::string copy = name;
    uint32_t start = clock().nowMs();
    editLine(copy, fileNameCapacity, EditorStrings{fileNameRedraw, fileNameFull, {}}, 50);
    name = std::move(copy);
    promptTimeMs_ += clock().nowMs() - start;
}

}  // namespace unqbz

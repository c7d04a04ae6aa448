// The console: numbered messages, single-key questions, password and file-name entry.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "app/format.h"

namespace unqbz {

using MessageId = uint32_t;  // 0..42

class Console {
public:
    explicit Console(bool yesToAll) : yesToAll_(yesToAll) {}
    virtual ~Console() = default;

    virtual int confirm(std::string_view text);          // 1 yes, 0 no
    virtual size_t askChoice(std::string_view allowedKeys);  // index of the key pressed
    virtual int askPassword(std::string& buffer);        // 0 accepted, 1 rejected, 2 empty
    virtual void print(std::string_view text);
    virtual void message(MessageId id, std::initializer_list<FormatArg> args = {}) = 0;
    virtual int checkPassword(std::string_view text);    // 0 accepted
    virtual void askFileName(std::string& name);

    uint32_t promptTimeMs() const { return promptTimeMs_; }
    void resetPromptTime() { promptTimeMs_ = 0; }
    MessageId lastMessageId() const { return lastMessageId_; }
    bool yesToAll() const { return yesToAll_; }
    void setYesToAll(bool v) { yesToAll_ = v; }

protected:
    uint32_t promptTimeMs_ = 0;
    MessageId lastMessageId_ = 0;
    bool yesToAll_ = false;
};

}  // namespace unqbz

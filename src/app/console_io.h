// What the console talks through: a key source, a text sink and a millisecond
// tick. The program uses the terminal, standard output and the monotonic clock;
// tests put scripted keys, a string and a hand-set clock in their place.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace unqbz {

namespace platform {
class RawKeyMode;
}

class KeyInput {
public:
    virtual ~KeyInput() = default;
    // The next key (0..255), or -1 at the end of input.
    virtual int readKey() = 0;
    // A question starts / has ended; the terminal is held in key mode between.
    virtual void beginKeys() {}
    virtual void endKeys() {}
};

class TextOutput {
public:
    virtual ~TextOutput() = default;
    virtual void write(std::string_view text) = 0;
    virtual void flush() {}
    // The width in columns of the terminal the text goes to, or 0 when it
    // goes to a pipe or a file, where nothing can be redrawn in place.
    virtual unsigned terminalColumns() { return 0; }
};

class TickClock {
public:
    virtual ~TickClock() = default;
    virtual uint32_t nowMs() = 0;
};

// Keys from standard input: on a terminal one key at a time without echo, the
// terminal's erase key delivered as backspace (8).
class StandardKeyInput final : public KeyInput {
public:
    StandardKeyInput();
    ~StandardKeyInput() override;
    int readKey() override;
    void beginKeys() override;
    void endKeys() override;

private:
    std::unique_ptr<platform::RawKeyMode> mode_;  // present while in key mode
    int eraseKey_ = -1;
};

class StandardOutput final : public TextOutput {
public:
    void write(std::string_view text) override;
    void flush() override;
    unsigned terminalColumns() override;  // read afresh each time: terminals can be resized
};

class MonotonicClock final : public TickClock {
public:
    uint32_t nowMs() override;
};

// Test doubles, usable by any test that needs a console.
class ScriptedKeys final : public KeyInput {
public:
    explicit ScriptedKeys(std::string keys) : keys_(std::move(keys)) {}
    int readKey() override { return pos_ < keys_.size() ? static_cast<unsigned char>(keys_[pos_++]) : -1; }
    size_t consumed() const { return pos_; }

private:
    std::string keys_;
    size_t pos_ = 0;
};

// Collects the text; it stands for a terminal of the given width (0: a pipe).
class StringOutput final : public TextOutput {
public:
    explicit StringOutput(unsigned columns = 80) : columns_(columns) {}
    void write(std::string_view text) override { text_ += text; }
    unsigned terminalColumns() override { return columns_; }
    std::string& text() { return text_; }

private:
    std::string text_;
    unsigned columns_;
};

// A clock that advances by a fixed step at every reading.
class SteppingClock final : public TickClock {
public:
    explicit SteppingClock(uint32_t step = 0, uint32_t start = 0) : now_(start), step_(step) {}
    uint32_t nowMs() override {
        uint32_t t = now_;
        now_ += step_;
        return t;
    }

private:
    uint32_t now_;
    uint32_t step_;
};

}  // namespace unqbz

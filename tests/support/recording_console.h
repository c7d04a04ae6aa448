// A console for tests: records messages and printed text, answers questions,
// volume questions, password and file-name prompts from scripts. A missing
// answer counts as "no" (and fails the test when strict is set).
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/console.h"

namespace unqbz::test {

class RecordingConsole final : public Console {
public:
    explicit RecordingConsole(bool strictAnswers = false) : Console(false), strict(strictAnswers) {}
    using Console::message;
    void message(MessageId id, std::span<const FormatArg> args) override {
        ids.push_back(id);
        firstTexts.push_back(!args.empty() && args.front().kind == FormatArg::Kind::text ? std::string(args.front().s) : "");
    }
    size_t askChoice(std::string_view keys) override {
        questions.push_back(std::string(keys));
        if (answers.empty()) {
            EXPECT_FALSE(strict) << "unexpected question";
            return 1;
        }
        char key = answers.front();
        answers.pop_front();
        return keys.find(key);
    }
    // Volume questions: recorded, answered from answers like other questions.
    int confirm(std::string_view text) override {
        confirmed.push_back(std::string(text));
        if (answers.empty()) {
            EXPECT_FALSE(strict) << "unexpected volume question";
            return 0;
        }
        char key = answers.front();
        answers.pop_front();
        return key == 'y' || key == 'a';
    }
    // Password entry: the next scripted password; none left means an empty entry.
    int askPassword(std::string& buffer) override {
        ++passwordPrompts;
        buffer.clear();
        if (passwords.empty()) return 2;
        buffer = passwords.front();
        passwords.pop_front();
        return buffer.empty() ? 2 : 0;
    }
    void askFileName(std::string& name) override {
        ASSERT_FALSE(names.empty()) << "unexpected file-name prompt";
        name = names.front();
        names.pop_front();
    }
    void print(std::string_view text) override { printed += text; }

    std::vector<MessageId> ids;
    std::vector<std::string> firstTexts;
    std::vector<std::string> questions;
    std::deque<char> answers;
    std::deque<std::string> names;
    std::vector<std::string> confirmed;
    std::deque<std::string> passwords;
    int passwordPrompts = 0;
    std::string printed;
    const bool strict;
};

}  // namespace unqbz::test

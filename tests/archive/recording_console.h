// A console for tests: records messages and printed text, answers questions
// from a script (a missing answer counts as "no").
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "app/console.h"

namespace unqbz::test {

class RecordingConsole final : public Console {
public:
    RecordingConsole() : Console(false) {}
    void message(MessageId id, std::initializer_list<FormatArg> args) override {
        ids.push_back(id);
        firstTexts.push_back(args.size() && args.begin()->kind == FormatArg::Kind::text ? std::string(args.begin()->s) : "");
    }
    size_t askChoice(std::string_view keys) override {
        questions.push_back(std::string(keys));
        if (answers.empty()) return 1;
        char key = answers.front();
        answers.pop_front();
        return keys.find(key);
    }
    void print(std::string_view text) override { printed += text; }

    std::vector<MessageId> ids;
    std::vector<std::string> firstTexts;
    std::vector<std::string> questions;
    std::deque<char> answers;
    std::string printed;
};

}  // namespace unqbz::test

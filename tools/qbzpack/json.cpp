/*
 * Turns JSON text into a tree of Json values by recursive descent, then gives checked access to
 * that tree. Json::parse runs a JsonParser, whose single cursor only moves forward while each
 * parse method consumes its own part of the text and fills the private fields of the value. Syntax
 * errors and reads of the wrong kind both end in a JsonError, so callers need no separate status
 * check.
 */
#include "json.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace qbzpack {

class JsonParser {
public:
    explicit JsonParser(std::string_view text) : text_(text) {}

    // Only one value is allowed, with white space around it: "{} 1" fails here although "{}" alone
    // parses.
    Json document() {
        Json value = parseValue(0);
        skipSpace();
        if (pos_ != text_.size()) fail("unexpected text after the value");
        return value;
    }

private:
    [[noreturn]] void fail(const std::string& what) const {
        // Lines are not tracked while parsing; the newlines before the cursor are counted only
        // once an error has to be reported.
        size_t line = 1;
        for (size_t i = 0; i < pos_ && i < text_.size(); ++i) line += text_[i] == '\n';
        throw JsonError("JSON line " + std::to_string(line) + ": " + what);
    }

    void skipSpace() {
        while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' || text_[pos_] == '\n' || text_[pos_] == '\r'))
            ++pos_;
    }

    bool consume(char c) {
        skipSpace();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    void expect(char c) {
        if (!consume(c)) fail(std::string("expected '") + c + "'");
    }

    // Leaves the cursor alone on a mismatch, so the next word can be tried at the same place. What
    // follows the word is not looked at: in "truex" the "x" is rejected later, by whoever expects
    // a comma, a bracket or the end.
    bool literal(std::string_view word) {
        if (text_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    Json parseValue(int depth) {
        // Each nested value is a recursive call, so this limit bounds the stack. The outermost
        // value has depth 0, which lets 65 levels through.
        if (depth > 64) fail("nesting too deep");
        skipSpace();
        if (pos_ >= text_.size()) fail("unexpected end");
        Json v;
        char c = text_[pos_];
        if (c == '{') {
            ++pos_;
            v.kind_ = Json::Kind::object;
            if (consume('}')) return v;
            // The empty object has returned already, so a member must follow the brace and every
            // comma. A trailing comma therefore fails in parseString. Duplicate keys are all kept,
            // in order.
            do {
                skipSpace();
                std::string key = parseString();
                expect(':');
                v.members_.emplace_back(std::move(key), parseValue(depth + 1));
            } while (consume(','));
            expect('}');
        } else if (c == '[') {
            ++pos_;
            v.kind_ = Json::Kind::array;
            if (consume(']')) return v;
            // After a comma another value must come, so "[1,]" fails when parseNumber meets the
            // closing bracket.
            do v.items_.push_back(parseValue(depth + 1));
            while (consume(','));
            expect(']');
        } else if (c == '"') {
            v.kind_ = Json::Kind::string;
            v.string_ = parseString();
        } else if (literal("true")) {
            v.kind_ = Json::Kind::boolean;
            v.boolean_ = true;
        } else if (literal("false")) {
            // boolean_ is false from the start, so only the kind needs setting; null likewise
            // leaves the fresh value as it is.
            v.kind_ = Json::Kind::boolean;
        } else if (literal("null")) {
        } else {
            // Whatever matched nothing above is tried as a number, which is also where stray
            // characters are reported.
            parseNumber(v);
        }
        return v;
    }

    // Writes one code point as one to four bytes, with six bits in each byte after the first:
    // U+20AC becomes E2 82 AC.
    static void appendUtf8(std::string& out, uint32_t cp) {
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | cp >> 6);
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | cp >> 12);
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | cp >> 18);
            out += static_cast<char>(0x80 | (cp >> 12 & 0x3F));
            out += static_cast<char>(0x80 | (cp >> 6 & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }

    uint32_t hex4() {
        // Checked once for all four digits, so the loop can index without further checks.
        if (pos_ + 4 > text_.size()) fail("short \\u escape");
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            char h = text_[pos_++];
            v <<= 4;
            if (h >= '0' && h <= '9') v |= static_cast<uint32_t>(h - '0');
            else if (h >= 'a' && h <= 'f') v |= static_cast<uint32_t>(h - 'a' + 10);
            else if (h >= 'A' && h <= 'F') v |= static_cast<uint32_t>(h - 'A' + 10);
            else fail("bad \\u escape");
        }
        return v;
    }

    std::string parseString() {
        if (pos_ >= text_.size() || text_[pos_] != '"') fail("expected a string");
        ++pos_;
        std::string out;
        for (;;) {
            if (pos_ >= text_.size()) fail("unterminated string");
            char c = text_[pos_++];
            if (c == '"') return out;
            // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be
            // negative there and be refused as control characters.
            if (static_cast<unsigned char>(c) < 0x20) fail("control character in a string");
            if (c != '\\') {
                out += c;
                continue;
            }
            if (pos_ >= text_.size()) fail("unterminated string");
            char e = text_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    uint32_t cp = hex4();
                    // Code points above U+FFFF are written as two escapes, each carrying ten bits.
                    // D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. A second escape
                    // outside DC00 to DFFF is an error.
                    if (cp >= 0xD800 && cp < 0xDC00 && text_.substr(pos_, 2) == "\\u") {
                        pos_ += 2;
                        uint32_t low = hex4();
                        if (low < 0xDC00 || low > 0xDFFF) fail("bad surrogate pair");
                        cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                    }
                    appendUtf8(out, cp);
                    break;
                }
                default: fail("bad escape");
            }
        }
    }

    // Collects the characters a number may have and leaves the exact form to strtod, which must
    // use them all: "1.2.3" is collected whole and then fails as a bad number.
    void parseNumber(Json& v) {
        size_t start = pos_;
        if (pos_ < text_.size() && text_[pos_] == '-') ++pos_;
        bool fraction = false;
        while (pos_ < text_.size()) {
            char c = text_[pos_];
            if (c >= '0' && c <= '9') {
                ++pos_;
            } else if (c == '.' || c == 'e' || c == 'E' || ((c == '+' || c == '-') && (text_[pos_ - 1] == 'e' || text_[pos_ - 1] == 'E'))) {
                fraction = true;
                ++pos_;
            } else {
                break;
            }
        }
        std::string_view digits = text_.substr(start, pos_ - start);
        if (digits.empty() || digits == "-") fail("unexpected character");
        v.kind_ = Json::Kind::number;
        // strtod needs a terminating zero, which a string_view does not promise.
        std::string copy(digits);
        char* end = nullptr;
        v.number_ = std::strtod(copy.c_str(), &end);
        if (end != copy.c_str() + copy.size()) fail("bad number");
        // Plain digits are read a second time as an integer, because a double is exact only up to
        // 2^53. A value beyond int64_t keeps just its double, and asInt then refuses it.
        if (!fraction) {
            auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v.integer_);
            v.integral_ = r.ec == std::errc() && r.ptr == digits.data() + digits.size();
        } else if (std::isfinite(v.number_) && std::floor(v.number_) == v.number_ && std::fabs(v.number_) < 9e15) {
            // Whole values written with a point or an exponent count as integers too: 1.5e3 gives
            // 1500. The 9e15 limit lies below 2^53, where doubles still hold every whole number.
            v.integer_ = static_cast<int64_t>(v.number_);
            v.integral_ = true;
        }
    }

    // Refers to the caller's text, which has to last through the parse but no longer, since
    // strings are copied into the values.
    std::string_view text_;
    size_t pos_ = 0;
};

Json Json::parse(std::string_view text) { return JsonParser(text).document(); }

bool Json::asBool() const {
    if (kind_ != Kind::boolean) throw JsonError("expected true or false");
    return boolean_;
}

int64_t Json::asInt() const {
    if (kind_ == Kind::number && integral_) return integer_;
    // Hexadecimal numbers may be written as strings: "0x3A5C7BE9".
    if (kind_ == Kind::string && string_.size() > 2 && string_[0] == '0' && (string_[1] == 'x' || string_[1] == 'X')) {
        // The digits after "0x" are read as unsigned 64 bits and must run to the end of the
        // string. The top bit becomes the sign, so sixteen F digits give -1.
        uint64_t value = 0;
        auto r = std::from_chars(string_.data() + 2, string_.data() + string_.size(), value, 16);
        if (r.ec == std::errc() && r.ptr == string_.data() + string_.size()) return static_cast<int64_t>(value);
    }
    throw JsonError("expected a whole number");
}

const std::string& Json::asString() const {
    if (kind_ != Kind::string) throw JsonError("expected a string");
    return string_;
}

const std::vector<Json>& Json::items() const {
    if (kind_ != Kind::array) throw JsonError("expected an array");
    return items_;
}

const std::vector<std::pair<std::string, Json>>& Json::members() const {
    if (kind_ != Kind::object) throw JsonError("expected an object");
    return members_;
}

// Searches in file order, so the first of several equal keys wins. A value that is not an object
// has no members and gives null instead of an error.
const Json* Json::find(const std::string& key) const {
    if (kind_ != Kind::object) return nullptr;
    for (auto& [k, v] : members_)
        if (k == key) return &v;
    return nullptr;
}

const Json& Json::operator[](const std::string& key) const {
    const Json* v = find(key);
    if (!v) throw JsonError("missing member \"" + key + "\"");
    return *v;
}

// The fallback stands in only for an absent member. One that is present with the wrong kind, null
// included, still throws; boolOr and stringOr follow the same rule.
int64_t Json::intOr(const std::string& key, int64_t fallback) const {
    const Json* v = find(key);
    return v ? v->asInt() : fallback;
}

bool Json::boolOr(const std::string& key, bool fallback) const {
    const Json* v = find(key);
    return v ? v->asBool() : fallback;
}

std::string Json::stringOr(const std::string& key, const std::string& fallback) const {
    const Json* v = find(key);
    return v ? v->asString() : fallback;
}

}  // namespace qbzpack

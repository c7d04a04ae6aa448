// A small JSON reader for qbzpack recipes: objects, arrays, strings, numbers,
// true, false and null. Numbers keep their integer value when they have one.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qbzpack {

class JsonError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Json {
public:
    enum class Kind { null, boolean, number, string, array, object };

    Json() = default;
    static Json parse(std::string_view text);  // throws JsonError

    Kind kind() const { return kind_; }
    bool isNull() const { return kind_ == Kind::null; }
    bool isObject() const { return kind_ == Kind::object; }
    bool isArray() const { return kind_ == Kind::array; }
    bool isString() const { return kind_ == Kind::string; }
    bool isNumber() const { return kind_ == Kind::number; }

    bool asBool() const;
    int64_t asInt() const;          // a whole number, else JsonError
    const std::string& asString() const;
    const std::vector<Json>& items() const;
    // Object members in file order.
    const std::vector<std::pair<std::string, Json>>& members() const;

    bool has(const std::string& key) const { return find(key) != nullptr; }
    const Json* find(const std::string& key) const;
    const Json& operator[](const std::string& key) const;  // JsonError when missing
    int64_t intOr(const std::string& key, int64_t fallback) const;
    bool boolOr(const std::string& key, bool fallback) const;
    std::string stringOr(const std::string& key, const std::string& fallback) const;

private:
    friend class JsonParser;
    Kind kind_ = Kind::null;
    bool boolean_ = false;
    bool integral_ = false;
    int64_t integer_ = 0;
    double number_ = 0;
    std::string string_;
    std::vector<Json> items_;
    std::vector<std::pair<std::string, Json>> members_;
};

}  // namespace qbzpack

#include "platform/text_encoding.h"

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

namespace unqbz::platform {

namespace {

bool isContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

}  // namespace

size_t utf8CharacterLength(std::string_view text, size_t pos) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    size_t length;
    uint32_t lowest;  // the smallest value a sequence of this length may carry
    uint32_t value;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, lowest = 0x80, value = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, lowest = 0x800, value = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, lowest = 0x10000, value = lead & 0x07;
    } else {
        return 1;
    }
    if (length > text.size() - pos) return 1;
    for (size_t i = 1; i < length; ++i) {
        if (!isContinuation(byte(i))) return 1;
        value = value << 6 | (byte(i) & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 1;
    return length;
}

size_t utf8CharacterCount(std::string_view text) {
    size_t count = 0;
    for (size_t pos = 0; pos < text.size(); pos += utf8CharacterLength(text, pos)) ++count;
    return count;
}

size_t utf8CharacterOffset(std::string_view text, size_t index) {
    size_t pos = 0;
    for (; pos < text.size() && index > 0; --index) pos += utf8CharacterLength(text, pos);
    return pos;
}

void truncateToBytes(std::string& text, size_t maxBytes) {
    if (text.size() <= maxBytes) return;
    size_t keep = 0;
    for (size_t pos = 0; pos < text.size();) {
        size_t next = pos + utf8CharacterLength(text, pos);
        if (next > maxBytes) break;
        keep = pos = next;
    }
    text.resize(keep);
}

namespace {

const iconv_t kNoDescriptor = reinterpret_cast<iconv_t>(-1);

}  // namespace

std::optional<CodePageConverter> CodePageConverter::open(const std::string& codePage) {
    // An empty name would make iconv take the locale's own character set.
    if (codePage.empty()) return std::nullopt;
    iconv_t descriptor = iconv_open("UTF-8", codePage.c_str());
    if (descriptor == kNoDescriptor) return std::nullopt;
    return CodePageConverter(descriptor);
}

CodePageConverter::CodePageConverter(CodePageConverter&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, kNoDescriptor)) {}

CodePageConverter::~CodePageConverter() {
    if (descriptor_ != kNoDescriptor) iconv_close(descriptor_);
}

void CodePageConverter::convert(std::string_view bytes, std::string& out, char replacement) {
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    // Room for the longest UTF-8 forms; grown when a code page writes more.
    std::vector<char> buffer(4 * bytes.size() + 16);
    std::vector<char> input(bytes.begin(), bytes.end());  // iconv wants a mutable pointer
    char* in = input.data();
    size_t inLeft = input.size();
    while (inLeft > 0) {
        char* start = buffer.data();
        char* next = start;
        size_t outLeft = buffer.size();
        size_t result = iconv(descriptor_, &in, &inLeft, &next, &outLeft);
        out.append(start, static_cast<size_t>(next - start));
        if (result != static_cast<size_t>(-1)) break;
        if (errno == E2BIG) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        // EILSEQ: a byte that starts no character; EINVAL: an incomplete one
        // at the end. Either way that byte is replaced and the rest goes on.
        out += replacement;
        ++in;
        --inLeft;
        iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
    }
    // Stateful code pages may still owe output for their final state.
    char* start = buffer.data();
    char* next = start;
    size_t outLeft = buffer.size();
    iconv(descriptor_, nullptr, nullptr, &next, &outLeft);
    out.append(start, static_cast<size_t>(next - start));
}

}  // namespace unqbz::platform

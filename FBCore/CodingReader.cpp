#include "CodingReader.hpp"

#include "Coding.hpp"

#include <charconv>
#include <cstring>

namespace fb {

namespace {

bool digit(char c) {
    return c >= '0' && c <= '9';
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/// The end of the run of bytes that stand for themselves in a string: the first quote, backslash or
/// control byte, or `end`. `high` is set when the run has a byte above ASCII.
const char* plainRun(const char* p, const char* end, bool& high) {
    // Eight bytes at a time, looking for a zero byte in each word's differences.
    constexpr std::uint64_t ones = 0x0101010101010101ull, tops = 0x8080808080808080ull;
    auto zeroIn = [&](std::uint64_t word) { return (word - ones) & ~word & tops; };
    std::uint64_t seen = 0;
    while (end - p >= 8) {
        std::uint64_t word;
        std::memcpy(&word, p, 8);
        if (zeroIn(word ^ (ones * '"')) | zeroIn(word ^ (ones * '\\')) |
            ((word - ones * 0x20) & ~word & tops))
            break;
        seen |= word;
        p += 8;
    }
    for (; p < end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
        seen |= c;
    }
    high |= (seen & tops) != 0;
    return p;
}

void appendUTF8(std::string& out, std::uint32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

bool JsonReader::literal(std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
        return false;
    p += word.size();
    return true;
}

bool JsonReader::null() {
    space();
    return literal("null");
}

bool JsonReader::boolean() {
    space();
    if (literal("true")) return true;
    if (literal("false")) return false;
    decline();
}

JsonNumber JsonReader::number() {
    space();
    const char* start = p;
    if (p < end && *p == '-') ++p;
    if (p < end && *p == '0') {
        ++p;
    } else if (p < end && *p >= '1' && *p <= '9') {
        while (p < end && digit(*p))
            ++p;
    } else {
        decline();
    }
    bool integral = true;
    if (p < end && *p == '.') {
        integral = false;
        if (++p == end || !digit(*p)) decline();
        while (p < end && digit(*p))
            ++p;
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        integral = false;
        if (++p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !digit(*p)) decline();
        while (p < end && digit(*p))
            ++p;
    }
    // As the DOM: an integer that does not fit 64 bits is read as a double.
    if (integral) {
        if (*start == '-') {
            std::int64_t value;
            if (auto [at, error] = std::from_chars(start, p, value); error == std::errc{}) return value;
        } else {
            std::uint64_t value;
            if (auto [at, error] = std::from_chars(start, p, value); error == std::errc{}) return value;
        }
    }
    // A double out of range is left to the DOM, which refuses it (or takes it as zero when it is tiny).
    double value;
    if (auto [at, error] = std::from_chars(start, p, value); error != std::errc{} || at != p) decline();
    return value;
}

std::string_view JsonReader::stringIn(std::string& buffer) {
    expect('"');
    const char* start = p;
    bool high = false;
    p = plainRun(p, end, high);
    if (p == end) decline();
    if (*p == '"') {
        std::string_view text(start, static_cast<std::size_t>(p++ - start));
        if (high && !detail::wellFormed(text)) decline();
        return text;
    }
    if (*p != '\\') decline();
    // A multi-byte sequence cannot hold an escape: each run between escapes is checked on its own.
    if (high && !detail::wellFormed(std::string_view(start, static_cast<std::size_t>(p - start)))) decline();
    buffer.assign(start, p);
    auto hex4 = [&] {
        if (end - p < 4) decline();
        std::uint32_t code = 0;
        for (int i = 0; i < 4; ++i) {
            int value = hexValue(*p++);
            if (value < 0) decline();
            code = code << 4 | static_cast<std::uint32_t>(value);
        }
        return code;
    };
    while (true) {
        // At a backslash.
        if (++p == end) decline();
        switch (*p++) {
        case '"':
            buffer += '"';
            break;
        case '\\':
            buffer += '\\';
            break;
        case '/':
            buffer += '/';
            break;
        case 'b':
            buffer += '\b';
            break;
        case 'f':
            buffer += '\f';
            break;
        case 'n':
            buffer += '\n';
            break;
        case 'r':
            buffer += '\r';
            break;
        case 't':
            buffer += '\t';
            break;
        case 'u': {
            std::uint32_t code = hex4();
            if (code >= 0xDC00 && code <= 0xDFFF) decline();
            if (code >= 0xD800 && code <= 0xDBFF) {
                if (end - p < 2 || p[0] != '\\' || p[1] != 'u') decline();
                p += 2;
                std::uint32_t low = hex4();
                if (low < 0xDC00 || low > 0xDFFF) decline();
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
            }
            appendUTF8(buffer, code);
            break;
        }
        default:
            decline();
        }
        const char* run = p;
        high = false;
        p = plainRun(p, end, high);
        std::string_view text(run, static_cast<std::size_t>(p - run));
        if (high && !detail::wellFormed(text)) decline();
        buffer.append(text);
        if (p == end) decline();
        if (*p == '"') {
            ++p;
            return buffer;
        }
        if (*p != '\\') decline();
    }
}

void JsonReader::skip() {
    space();
    if (p == end) decline();
    switch (*p) {
    case '{':
        object([&](std::string_view) { skip(); });
        break;
    case '[':
        array([&] { skip(); });
        break;
    case '"':
        string();
        break;
    case 't':
    case 'f':
        boolean();
        break;
    case 'n':
        if (!null()) decline();
        break;
    default:
        number();
    }
}

void JsonReader::finish() {
    space();
    if (p != end) decline();
}

} // namespace fb

#include "CodingReader.hpp"

#include <algorithm>
#include <bit>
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

/// The end of the run of multi-byte characters at `text`: the first ASCII byte after it, or `stop`; null
/// where the run is not well-formed UTF-8.
const char* highRunEnd(const char* text, const char* stop) {
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    const auto* end = reinterpret_cast<const unsigned char*>(stop);
    while (p < end && *p >= 0x80) {
        unsigned char c = *p;
        std::size_t length;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (c >= 0xC2 && c <= 0xDF) {
            length = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            length = 3;
            if (c == 0xE0) low = 0xA0;
            if (c == 0xED) high = 0x9F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            length = 4;
            if (c == 0xF0) low = 0x90;
            if (c == 0xF4) high = 0x8F;
        } else {
            return nullptr;
        }
        if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) return nullptr;
        for (std::size_t i = 2; i < length; ++i)
            if ((p[i] & 0xC0) != 0x80) return nullptr;
        p += length;
    }
    return reinterpret_cast<const char*>(p);
}

/// Sixteen bytes in one vector register (SSE2, NEON); a comparison gives all ones in each lane where it
/// holds.
using Block = unsigned char __attribute__((vector_size(16)));

/// The first lane set in a comparison's result, or 16 when none is.
unsigned firstLane(const Block& lanes) {
    std::uint64_t halves[2];
    std::memcpy(halves, &lanes, sizeof halves);
    auto first = [](std::uint64_t half) {
        int zeros =
            std::endian::native == std::endian::little ? std::countr_zero(half) : std::countl_zero(half);
        return static_cast<unsigned>(zeros) / 8;
    };
    if (halves[0]) return first(halves[0]);
    if (halves[1]) return 8 + first(halves[1]);
    return 16;
}

/// Checks the multi-byte characters that begin in [from, to) and were not checked yet; `checked` moves
/// past each run checked. Declines at ill-formed UTF-8.
void checkHigh(const char* from, const char* to, const char* end, const char*& checked) {
    const char* p = std::max(from, checked);
    while (p < to) {
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        p = highRunEnd(p, end);
        if (!p) JsonReader::decline();
        checked = p;
    }
}

/// The end of the run of bytes that stand for themselves in a string: the first quote, backslash or
/// control byte, or `end`. The run's multi-byte characters are checked on the way (`checked` is where
/// checking has reached): a run of them ends at an ASCII byte, so none reaches past the string.
const char* plainRun(const char* p, const char* end, const char*& checked) {
    while (end - p >= 16) {
        Block block;
        std::memcpy(&block, p, sizeof block);
        unsigned stop = firstLane(Block(block == '"') | Block(block == '\\') | Block(block < 0x20));
        unsigned high = firstLane(Block(block >= 0x80));
        if (high < stop) checkHigh(p + high, p + stop, end, checked);
        if (stop < 16) return p + stop;
        p += 16;
    }
    const char* from = p;
    for (; p < end; ++p) {
        auto c = static_cast<unsigned char>(*p);
        if (c == '"' || c == '\\' || c < 0x20) break;
    }
    checkHigh(from, p, end, checked);
    return p;
}

/// The closing quote of a string whose text goes on at `from`, or `end`.
const char* closingQuote(const char* from, const char* end) {
    for (const char* quote = from;; ++quote) {
        quote = static_cast<const char*>(std::memchr(quote, '"', static_cast<std::size_t>(end - quote)));
        if (!quote) return end;
        // Escaped when an odd number of backslashes stands before it.
        const char* slash = quote;
        while (slash > from && slash[-1] == '\\')
            --slash;
        if ((quote - slash) % 2 == 0) return quote;
    }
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

namespace detail {

bool wellFormed(std::string_view text) {
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        // Eight ASCII bytes at a time.
        while (end - p >= 8) {
            std::uint64_t word;
            std::memcpy(&word, p, 8);
            if (word & 0x8080808080808080ull) break;
            p += 8;
        }
        if (p == end) break;
        if (static_cast<unsigned char>(*p) < 0x80) {
            ++p;
            continue;
        }
        p = highRunEnd(p, end);
        if (!p) return false;
    }
    return true;
}

} // namespace detail

bool JsonReader::literal(std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0)
        return false;
    p += word.size();
    return true;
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
    bool negative = p < end && *p == '-';
    if (negative) ++p;
    // The digits' value, taken as they are scanned: exact while the integer part has at most 18 digits
    // and the value stays within a double's 53 bits.
    std::uint64_t significand = 0;
    const char* digits = p;
    if (p < end && *p == '0') {
        ++p;
    } else if (p < end && *p >= '1' && *p <= '9') {
        while (p < end && digit(*p))
            significand = significand * 10 + static_cast<std::uint64_t>(*p++ - '0');
    } else {
        decline();
    }
    constexpr std::uint64_t wholeDouble = std::uint64_t{1} << 53;
    bool small = p - digits <= 18;
    bool exact = small && significand <= wholeDouble;
    bool integral = true, scaled = false;
    std::size_t places = 0;
    if (p < end && *p == '.') {
        integral = false;
        if (++p == end || !digit(*p)) decline();
        for (; p < end && digit(*p); ++p, ++places)
            if (exact) {
                significand = significand * 10 + static_cast<std::uint64_t>(*p - '0');
                exact = significand <= wholeDouble;
            }
    }
    if (p < end && (*p == 'e' || *p == 'E')) {
        integral = false;
        scaled = true;
        if (++p < end && (*p == '+' || *p == '-')) ++p;
        if (p == end || !digit(*p)) decline();
        while (p < end && digit(*p))
            ++p;
    }
    // As the DOM: an integer that does not fit 64 bits is read as a double.
    if (integral && small) {
        if (negative) return -static_cast<std::int64_t>(significand);
        return significand;
    }
    if (integral) {
        if (negative) {
            std::int64_t value;
            if (auto [at, error] = std::from_chars(start, p, value); error == std::errc{}) return value;
        } else {
            std::uint64_t value;
            if (auto [at, error] = std::from_chars(start, p, value); error == std::errc{}) return value;
        }
    }
    // Digits a double holds exactly, divided by a power of ten it holds exactly: one correctly rounded
    // division gives what reading the text gives.
    static constexpr double tens[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (exact && !scaled && places < std::size(tens)) {
        double value = static_cast<double>(significand) / tens[places];
        return negative ? -value : value;
    }
    // A double out of range is left to the DOM, which refuses it (or takes it as zero when it is tiny).
    double value;
    if (auto [at, error] = std::from_chars(start, p, value); error != std::errc{} || at != p) decline();
    return value;
}

std::string_view JsonReader::stringIn(std::string& buffer) {
    expect('"');
    const char* start = p;
    const char* checked = p;
    p = plainRun(p, end, checked);
    if (p == end) decline();
    if (*p == '"') return std::string_view(start, static_cast<std::size_t>(p++ - start));
    if (*p != '\\') decline();
    // The text between the quotes bounds what it decodes to.
    buffer.reserve(static_cast<std::size_t>(closingQuote(p, end) - start));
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
        p = plainRun(p, end, checked);
        buffer.append(run, p);
        if (p == end) decline();
        if (*p == '"') break;
        if (*p != '\\') decline();
    }
    ++p;
    return buffer;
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

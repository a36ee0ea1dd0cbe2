#include "Coding.hpp"

#include <charconv>
#include <cstring>

namespace fb {

std::string jsonText(const Json& json) {
    return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Json parseJson(std::string_view text) {
    try {
        return Json::parse(text);
    } catch (const Json::exception& error) {
        throw DecodeError(std::string("The data is not valid JSON: ") + error.what());
    }
}

namespace {

/// The escape of each byte that needs one inside a JSON string; 0 for the rest.
constexpr std::array<char, 256> escapes = [] {
    std::array<char, 256> table{};
    for (int c = 0; c < 0x20; ++c)
        table[static_cast<std::size_t>(c)] = 'u';
    table['\b'] = 'b';
    table['\t'] = 't';
    table['\n'] = 'n';
    table['\f'] = 'f';
    table['\r'] = 'r';
    table['"'] = '"';
    table['\\'] = '\\';
    return table;
}();

} // namespace

void JsonWriter::integer(std::int64_t value) {
    char digits[24];
    auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

void JsonWriter::number(double value) {
    // nlohmann's digits (Grisu2) are not always the shortest that read back, which std::to_chars writes:
    // they differ in about one of 1,600 dates of the wire form. Its own writer keeps every text as it was.
    out += Json(detail::finite(value)).dump();
}

void JsonWriter::string(std::string_view value) {
    // Ill-formed text is rare; nlohmann's replacement rules are kept by letting it write that text.
    if (!detail::wellFormed(value)) {
        out += jsonText(Json(value));
        return;
    }
    out += '"';
    const char* run = value.data();
    const char* end = run + value.size();
    for (const char* p = run; p < end; ++p) {
        char escape = escapes[static_cast<unsigned char>(*p)];
        if (!escape) continue;
        out.append(run, p);
        run = p + 1;
        if (escape == 'u') {
            static constexpr char hex[] = "0123456789abcdef";
            char text[] = {'\\', 'u', '0', '0', hex[*p >> 4], hex[*p & 0xF]};
            out.append(text, sizeof text);
        } else {
            out += '\\';
            out += escape;
        }
    }
    out.append(run, end);
    out += '"';
}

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

JsonNumber numberOf(const Json& json) {
    if (json.is_number_unsigned()) return json.get<std::uint64_t>();
    if (json.is_number_integer()) return json.get<std::int64_t>();
    return json.get<double>();
}

double finite(double value) {
    if (!std::isfinite(value)) throw EncodeError("A number that is not finite cannot be written.");
    return value;
}

void wrongForm(const char* expected, const Json& found) {
    throw DecodeError(std::string("expected ") + expected + ", found " + found.type_name());
}

} // namespace detail
} // namespace fb

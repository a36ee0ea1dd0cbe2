#include "Coding.hpp"

#include <charconv>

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

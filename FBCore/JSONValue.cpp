/*
 * Converts between JSON text, the library's Json tree and the variant behind JSONValue, and gives
 * that variant lookup, equality and hashing. Parsing goes from text through parseJson and
 * fromJson, and encoding takes the reverse path through toJson and jsonText. Both conversions
 * recurse over arrays and objects. Object ordering, equality and hashing share the helper
 * canonical, so they have to change together: texts that compare equal must also hash equally and
 * find the same key.
 */
#include "JSONValue.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>

namespace fb {

namespace {

// The cast matters where char is signed: a byte such as 0xC3 would be negative there and pass for
// ASCII. An empty text counts as ASCII.
bool isASCII(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

/// The NFC form of a text (ASCII is its own).
std::string canonical(std::string_view text) {
    if (isASCII(text)) return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    // When ICU fails, here or while normalizing, the text stands for itself, so comparison falls
    // back to the raw bytes instead of throwing.
    if (U_FAILURE(status)) return std::string(text);
    icu::UnicodeString normal = nfc->normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size()))),
        status);
    std::string result;
    return U_FAILURE(status) ? std::string(text) : normal.toUTF8String(result);
}

// "é" as one code point and as "e" plus a combining accent differ in bytes but are equal here. The
// ASCII shortcut avoids two conversions and gives the same answer, since ASCII text is already in
// NFC.
bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (isASCII(a) && isASCII(b)) return a == b;
    return canonical(a) == canonical(b);
}

// The result depends on the order of the calls, which suits arrays; object members need the
// separate treatment in hash().
void combine(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9E3779B97F4A7C15ull + (seed << 6) + (seed >> 2);
}

constexpr double integerLimit = 9007199254740992.0; // 2^53

} // namespace

// Compares the UTF-8 bytes of the normal forms, which is no locale's alphabetical order. The
// shortcut must agree with the long path, or the map's ordering would become inconsistent when
// ASCII and other keys mix.
bool CanonicalLess::operator()(std::string_view a, std::string_view b) const {
    if (isASCII(a) && isASCII(b)) return a < b;
    return canonical(a) < canonical(b);
}

JSONValue::JSONValue(const std::optional<std::string>& value) {
    if (value) storage_ = *value;
}

JSONValue JSONValue::makeObject(std::initializer_list<std::pair<std::string, JSONValue>> members) {
    Object object;
    // For a repeated or canonically equivalent key the later value replaces the earlier one, while
    // the key keeps its first spelling.
    for (const auto& [key, value] : members)
        object.insert_or_assign(key, value);
    return object;
}

JSONValue JSONValue::parse(std::string_view bytes) {
    return fromJson(parseJson(bytes));
}

std::string JSONValue::encoded() const {
    return jsonText(toJson()); // nlohmann sorts object keys and never escapes "/"
}

JSONValue JSONValue::fromJson(const Json& json) {
    switch (json.type()) {
    case Json::value_t::boolean:
        return json.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
        // Integers become doubles too, so those beyond 2^53 can lose their last digits:
        // 9007199254740993 is kept as 9007199254740992.
        return json.get<double>();
    case Json::value_t::string:
        return json.get<std::string>();
    case Json::value_t::array: {
        Array array;
        array.reserve(json.size());
        for (const auto& element : json)
            array.push_back(fromJson(element));
        return array;
    }
    case Json::value_t::object: {
        Object object;
        // Keys that differ in the Json tree but are canonically equivalent merge into one member
        // here, so the object can end up smaller than its source.
        for (const auto& [key, member] : json.items())
            object.insert_or_assign(key, fromJson(member));
        return object;
    }
    // Cases without a counterpart in the variant become null rather than an error.
    case Json::value_t::binary:
    case Json::value_t::discarded:
    case Json::value_t::null:
        break;
    }
    return {};
}

Json JSONValue::toJson() const {
    return std::visit(
        [](const auto& payload) -> Json {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, double>) {
                // JSON has no notation for NaN or infinity. The exception leaves the whole
                // recursion, so one such number anywhere in the tree fails the entire encoding.
                if (!std::isfinite(payload))
                    throw EncodeError("A number that is not finite cannot be written.");
                // 3.0 is written as 3, while 2.5 and 2^53 itself stay doubles. The bound also
                // keeps the cast within the range of int64.
                if (payload == std::trunc(payload) && std::fabs(payload) < integerLimit)
                    return static_cast<std::int64_t>(payload); // also turns -0 into 0
                return payload;
            } else if constexpr (std::is_same_v<T, Array>) {
                Json array = Json::array();
                for (const auto& element : payload)
                    array.push_back(element.toJson());
                return array;
            } else if constexpr (std::is_same_v<T, Object>) {
                Json object = Json::object();
                for (const auto& [key, member] : payload)
                    object[key] = member.toJson();
                return object;
            } else {
                return payload;
            }
        },
        storage_);
}

// The lookup points into this value's own storage, so it must not outlive the value or a change to
// it.
JSONLookup JSONValue::operator[](std::string_view key) const {
    const Object* members = object();
    if (!members) return {};
    // The transparent comparator lets the map search by string_view, and any canonically
    // equivalent spelling of the key matches.
    auto it = members->find(key);
    return it == members->end() ? JSONLookup() : JSONLookup(&it->second);
}

JSONLookup JSONValue::operator[](std::int64_t index) const {
    const Array* elements = array();
    // The negative test has to precede the cast, which would turn -1 into a huge unsigned number.
    if (!elements || index < 0 || static_cast<std::uint64_t>(index) >= elements->size()) return {};
    return JSONLookup(&(*elements)[static_cast<std::size_t>(index)]);
}

std::optional<std::string> JSONValue::string() const {
    const auto* text = std::get_if<std::string>(&storage_);
    return text ? std::optional(*text) : std::nullopt;
}

std::optional<double> JSONValue::number() const {
    const auto* value = std::get_if<double>(&storage_);
    return value ? std::optional(*value) : std::nullopt;
}

std::optional<bool> JSONValue::boolean() const {
    const auto* value = std::get_if<bool>(&storage_);
    return value ? std::optional(*value) : std::nullopt;
}

std::optional<std::int64_t> JSONValue::integer() const {
    auto value = number();
    // NaN fails the comparison with its own truncation, and infinity, which equals its truncation,
    // is stopped by the magnitude test. Both must be ruled out before the cast.
    if (!value || *value != std::trunc(*value) || std::fabs(*value) >= 9e15) return std::nullopt;
    return static_cast<std::int64_t>(*value);
}

// A string comes back without quotes or escapes, whereas null gives "null" and the number 3 gives
// "3".
std::string JSONValue::text() const {
    if (const auto* text = std::get_if<std::string>(&storage_)) return *text;
    try {
        return encoded();
    } catch (const EncodeError&) {
        return {};
    }
}

bool JSONValue::operator==(const JSONValue& other) const {
    // Different cases are never equal, so true does not equal 1.
    if (storage_.index() != other.storage_.index()) return false;
    if (const auto* text = std::get_if<std::string>(&storage_))
        return canonicallyEqual(*text, std::get<std::string>(other.storage_));
    if (const auto* members = object()) {
        const Object& others = *other.object();
        // Both maps are ordered by canonical key, so equal objects pair up member by member.
        return members->size() == others.size() &&
               std::equal(members->begin(), members->end(), others.begin(), [](const auto& a, const auto& b) {
                   return canonicallyEqual(a.first, b.first) && a.second == b.second;
               });
    }
    // Arrays compare element by element through this same operator, so nested texts are still
    // compared canonically. NaN is unequal to itself, and 0 equals -0.
    return storage_ == other.storage_;
}

// Must agree with operator==: whatever it treats as equal has to give the same hash. Starting from
// the case's index separates, for instance, an empty array from an empty object.
std::size_t JSONValue::hash() const {
    std::size_t seed = storage_.index();
    std::visit(
        [&](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, bool>) {
                combine(seed, payload);
            } else if constexpr (std::is_same_v<T, double>) {
                // 0 and -0 are equal but have different bits, so both are hashed as 0.0.
                combine(seed, std::bit_cast<std::uint64_t>(payload == 0 ? 0.0 : payload));
            } else if constexpr (std::is_same_v<T, std::string>) {
                combine(seed, std::hash<std::string>{}(canonical(payload)));
            } else if constexpr (std::is_same_v<T, Array>) {
                combine(seed, payload.size());
                for (const auto& element : payload)
                    combine(seed, element.hash());
            } else if constexpr (std::is_same_v<T, Object>) {
                std::size_t members = 0; // independent of the members' order
                for (const auto& [key, member] : payload) {
                    // Key and value are mixed before the XOR, so swapping the values of two keys
                    // normally changes the hash.
                    std::size_t one = std::hash<std::string>{}(canonical(key));
                    combine(one, member.hash());
                    members ^= one;
                }
                combine(seed, members);
            }
        },
        storage_);
    return seed;
}

} // namespace fb

#pragma once
// The one JSON form of every record and enumeration, declared once per type.
//
// A record lists its fields once:
//     struct Project { UUID id; std::string name; ...; FB_FIELDS(Project, id, name, ...) };
// Fields that read tolerantly (missing or null keeps the default-constructed value) are named with
//     FB_TOLERANT(name, ...)
// An enumeration with payloads is a std::variant of case records, each named by its case:
//     struct CommandOp { using Cases = std::variant<createTask, ...>; Cases value; ... };
// A case whose name is a C++ keyword uses FB_FIELDS_NAMED(Type, "name", fields...).
// A record is an aggregate and its field list names every data member: one left out fails to build.
//
// Objects are written with sorted keys (nlohmann::json keeps members in a std::map), so one value
// always gives one text: the store's form and the input of command digests.
//
// Text is written straight from the values by each coder's `write`, byte for byte what nlohmann's
// dump() gives for the value's DOM (only much faster); a coder without `write` goes through its DOM.
// Likewise text is read straight into values by each coder's `read` where the value and every part of
// it has one, with the DOM's `decode` taking over wherever the reader declines.

#include "CodingReader.hpp"
#include "Enum.hpp"
#include "Values.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace fb {

using Json = nlohmann::json;

/// Which coder a value travels through; they differ only in how dates are written.
enum class DateChannel {
    store, ///< milliseconds since 1970
    wire,  ///< seconds since 2001-01-01
};

/// A value that could not be read; `reason` is the description, `what()` adds the member path.
class DecodeError : public std::runtime_error {
public:
    explicit DecodeError(std::string reason, std::string path = {})
        : std::runtime_error(path.empty() ? reason : path + ": " + reason), reason_(std::move(reason)),
          path_(std::move(path)) {}
    const std::string& reason() const { return reason_; }
    const std::string& path() const { return path_; }
    DecodeError inside(std::string_view member) const {
        return DecodeError(reason_, path_.empty() ? std::string(member) : std::string(member) + "." + path_);
    }

private:
    std::string reason_;
    std::string path_;
};

/// A value that could not be written (only a number that is not finite).
class EncodeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

namespace detail {
/// The number when it is finite, else EncodeError.
double finite(double value);
} // namespace detail

inline constexpr std::string_view invalidKeyCount = "Invalid number of keys found, expected one.";

template <class T, class M> struct Field {
    using Member = M;
    std::string_view name;
    M T::*member;
};

#define FB_FIELD_ENTRY(Type, m)                                                                              \
    ::fb::Field<Type, decltype(Type::m)> {                                                                   \
#m, &Type::m                                                                                         \
    }
#define FB_FIELDS_NAMED(Type, Name, ...)                                                                     \
    [[maybe_unused]] static constexpr std::string_view fbName = Name;                                        \
    static constexpr auto fbFields() {                                                                       \
        return std::make_tuple(FB_FOR_EACH(FB_FIELD_ENTRY, Type, __VA_ARGS__));                              \
    }
#define FB_FIELDS(Type, ...) FB_FIELDS_NAMED(Type, #Type __VA_OPT__(, ) __VA_ARGS__)
#define FB_NAME_ENTRY(_, m) std::string_view(#m)
#define FB_TOLERANT(...)                                                                                     \
    static constexpr bool fbTolerant(std::string_view name) {                                                \
        for (std::string_view t : {FB_FOR_EACH(FB_NAME_ENTRY, _, __VA_ARGS__)})                              \
            if (t == name) return true;                                                                      \
        return false;                                                                                        \
    }

template <class T>
concept Record = requires {
    T::fbFields();
};

template <class T>
concept PayloadEnum = requires(T t) {
    typename T::Cases;
    t.value;
};

template <class T> struct Coder;

template <class T> Json toJson(const T& value, DateChannel channel) {
    return Coder<T>::encode(value, channel);
}

template <class T> T fromJson(const Json& json, DateChannel channel) {
    return Coder<T>::decode(json, channel);
}

/// Compact text; never throws on invalid UTF-8 (it is replaced).
std::string jsonText(const Json& json);
/// Parses JSON text; a syntax error becomes a DecodeError.
Json parseJson(std::string_view text);

/// Appends compact JSON text to a string, each piece as jsonText() writes it.
class JsonWriter {
public:
    explicit JsonWriter(std::string& out) : out(out) {}

    void null() { out += "null"; }
    void boolean(bool value) { out += value ? "true" : "false"; }
    void integer(std::int64_t value);
    /// A finite number, else EncodeError.
    void number(double value);
    /// Invalid UTF-8 is replaced as jsonText() replaces it.
    void string(std::string_view value);
    /// A key that needs no escape (a field or case name), with its colon.
    void key(std::string_view name) {
        out += '"';
        out += name;
        out += "\":";
    }
    void json(const Json& value) { out += jsonText(value); }
    void put(char c) { out += c; }

private:
    std::string& out;
};

template <class T> void writeJson(JsonWriter& writer, const T& value, DateChannel channel);

template <class T> std::string toJsonText(const T& value, DateChannel channel) {
    std::string text;
    JsonWriter writer(text);
    writeJson(writer, value, channel);
    return text;
}

namespace detail {
template <class T> constexpr bool readsText();

/// The value read straight from the text as an R, else what `otherwise` gives where the reader declines.
/// Built in place: records are large, and a page reads hundreds of them.
template <class T, class R, class Otherwise>
R readTextOr(std::string_view text, DateChannel channel, Otherwise&& otherwise) {
    try {
        JsonReader reader(text);
        R value = Coder<T>::read(reader, channel);
        reader.finish();
        return value;
    } catch (const JsonReader::Declined&) {
    } catch (const DecodeError&) {
    }
    return otherwise();
}
} // namespace detail

/// The value read from the text without its DOM; nullopt where the reader declines, for the DOM to
/// read or refuse.
template <class T>
requires(detail::readsText<T>()) std::optional<T> readJsonText(std::string_view text, DateChannel channel) {
    return detail::readTextOr<T, std::optional<T>>(text, channel, [] { return std::optional<T>(); });
}

template <class T> T fromJsonText(std::string_view text, DateChannel channel) {
    auto throughDOM = [&] { return fromJson<T>(parseJson(text), channel); };
    if constexpr (detail::readsText<T>())
        return detail::readTextOr<T, T>(text, channel, throughDOM);
    else
        return throughDOM();
}

// ---- scalars

namespace detail {

[[noreturn]] void wrongForm(const char* expected, const Json& found);

/// The DOM's number as the parser read it.
JsonNumber numberOf(const Json& json);

template <class I> I integerFrom(const JsonNumber& number) {
    if (auto* u = std::get_if<std::uint64_t>(&number)) {
        if (*u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            throw DecodeError("number out of range");
        return static_cast<I>(*u);
    }
    if (auto* i = std::get_if<std::int64_t>(&number)) {
        if (*i < std::numeric_limits<I>::min() || *i > std::numeric_limits<I>::max())
            throw DecodeError("number out of range");
        return static_cast<I>(*i);
    }
    double d = std::get<double>(number);
    constexpr double upper = -static_cast<double>(std::numeric_limits<I>::min()); // 2^(bits-1)
    if (!std::isfinite(d) || d != std::trunc(d)) throw DecodeError("expected a whole number");
    if (d < static_cast<double>(std::numeric_limits<I>::min()) || d >= upper)
        throw DecodeError("number out of range");
    return static_cast<I>(d);
}

inline double doubleFrom(const JsonNumber& number) {
    return std::visit([](auto value) { return static_cast<double>(value); }, number);
}

template <class I> I decodeInteger(const Json& json) {
    if (!json.is_number()) wrongForm("a number", json);
    return integerFrom<I>(numberOf(json));
}

/// The value named by a string, or DecodeError.
template <RawEnum E> E enumNamed(std::string_view text) {
    auto value = enumFromRaw<E>(text);
    if (!value) throw DecodeError("unknown value \"" + std::string(text) + "\"");
    return *value;
}

inline UUID uuidNamed(std::string_view text) {
    auto id = UUID::parse(text);
    if (!id) throw DecodeError("not a UUID");
    return *id;
}

inline Bytes bytesOf(std::string_view text) {
    auto bytes = base64Decode(text);
    if (!bytes) throw DecodeError("not base64");
    return std::move(*bytes);
}

} // namespace detail

template <> struct Coder<bool> {
    static Json encode(bool v, DateChannel) { return v; }
    static void write(JsonWriter& w, bool v, DateChannel) { w.boolean(v); }
    static bool decode(const Json& j, DateChannel) {
        if (!j.is_boolean()) detail::wrongForm("true or false", j);
        return j.get<bool>();
    }
    static bool read(JsonReader& r, DateChannel) { return r.boolean(); }
};

template <> struct Coder<std::string> {
    static Json encode(const std::string& v, DateChannel) { return v; }
    static void write(JsonWriter& w, const std::string& v, DateChannel) { w.string(v); }
    static std::string decode(const Json& j, DateChannel) {
        if (!j.is_string()) detail::wrongForm("a string", j);
        return j.get<std::string>();
    }
    static std::string read(JsonReader& r, DateChannel) {
        std::string text;
        r.string(text);
        return text;
    }
};

template <class I>
requires(std::is_same_v<I, std::int64_t> || std::is_same_v<I, std::int32_t>) struct Coder<I> {
    static Json encode(I v, DateChannel) { return static_cast<std::int64_t>(v); }
    static void write(JsonWriter& w, I v, DateChannel) { w.integer(v); }
    static I decode(const Json& j, DateChannel) { return detail::decodeInteger<I>(j); }
    static I read(JsonReader& r, DateChannel) { return detail::integerFrom<I>(r.number()); }
};

template <> struct Coder<double> {
    static Json encode(double v, DateChannel) { return detail::finite(v); }
    static void write(JsonWriter& w, double v, DateChannel) { w.number(v); }
    static double decode(const Json& j, DateChannel) {
        if (!j.is_number()) detail::wrongForm("a number", j);
        return j.get<double>();
    }
    static double read(JsonReader& r, DateChannel) { return detail::doubleFrom(r.number()); }
};

template <> struct Coder<UUID> {
    static Json encode(const UUID& v, DateChannel) { return v.string(); }
    static void write(JsonWriter& w, const UUID& v, DateChannel) { w.string(v.string()); }
    static UUID decode(const Json& j, DateChannel) {
        if (!j.is_string()) detail::wrongForm("a UUID string", j);
        return detail::uuidNamed(j.get_ref<const std::string&>());
    }
    static UUID read(JsonReader& r, DateChannel) { return detail::uuidNamed(r.string()); }
};

template <> struct Coder<Date> {
    static double number(const Date& v, DateChannel channel) {
        return channel == DateChannel::store ? v.unixSeconds() * 1000.0 : v.sinceReference;
    }
    static Json encode(const Date& v, DateChannel channel) {
        return Coder<double>::encode(number(v, channel), channel);
    }
    static void write(JsonWriter& w, const Date& v, DateChannel channel) { w.number(number(v, channel)); }
    static Date date(double n, DateChannel channel) {
        return channel == DateChannel::store ? Date::fromUnixSeconds(n / 1000.0) : Date{n};
    }
    static Date decode(const Json& j, DateChannel channel) {
        return date(Coder<double>::decode(j, channel), channel);
    }
    static Date read(JsonReader& r, DateChannel channel) {
        return date(Coder<double>::read(r, channel), channel);
    }
};

template <> struct Coder<Bytes> {
    static Json encode(const Bytes& v, DateChannel) { return base64Encode(v); }
    static void write(JsonWriter& w, const Bytes& v, DateChannel) { w.string(base64Encode(v)); }
    static Bytes decode(const Json& j, DateChannel) {
        if (!j.is_string()) detail::wrongForm("a base64 string", j);
        return detail::bytesOf(j.get_ref<const std::string&>());
    }
    static Bytes read(JsonReader& r, DateChannel) { return detail::bytesOf(r.string()); }
};

template <RawEnum E> struct Coder<E> {
    static Json encode(E v, DateChannel) { return std::string(rawValue(v)); }
    static void write(JsonWriter& w, E v, DateChannel) { w.string(rawValue(v)); }
    static E decode(const Json& j, DateChannel) {
        if (!j.is_string()) detail::wrongForm("a string", j);
        return detail::enumNamed<E>(j.get_ref<const std::string&>());
    }
    static E read(JsonReader& r, DateChannel) { return detail::enumNamed<E>(r.string()); }
};

// ---- containers

template <class T> struct Coder<std::optional<T>> {
    static Json encode(const std::optional<T>& v, DateChannel channel) {
        return v ? Coder<T>::encode(*v, channel) : Json();
    }
    static void write(JsonWriter& w, const std::optional<T>& v, DateChannel channel) {
        if (v)
            writeJson(w, *v, channel);
        else
            w.null();
    }
    static std::optional<T> decode(const Json& j, DateChannel channel) {
        if (j.is_null()) return std::nullopt;
        return Coder<T>::decode(j, channel);
    }
    static std::optional<T> read(JsonReader& r, DateChannel channel) requires(detail::readsText<T>()) {
        if (r.null()) return std::nullopt;
        return Coder<T>::read(r, channel);
    }
};

template <class T>
requires(!std::is_same_v<T, std::uint8_t>) struct Coder<std::vector<T>> {
    static Json encode(const std::vector<T>& v, DateChannel channel) {
        Json array = Json::array();
        array.get_ref<Json::array_t&>().reserve(v.size());
        for (const auto& e : v)
            array.push_back(Coder<T>::encode(e, channel));
        return array;
    }
    static void write(JsonWriter& w, const std::vector<T>& v, DateChannel channel) {
        w.put('[');
        for (std::size_t i = 0; i < v.size(); ++i) {
            if (i) w.put(',');
            writeJson(w, v[i], channel);
        }
        w.put(']');
    }
    static std::vector<T> decode(const Json& j, DateChannel channel) {
        if (!j.is_array()) detail::wrongForm("an array", j);
        std::vector<T> out;
        out.reserve(j.size());
        std::size_t index = 0;
        for (const auto& e : j) {
            try {
                out.push_back(Coder<T>::decode(e, channel));
            } catch (const DecodeError& error) {
                throw error.inside("[" + std::to_string(index) + "]");
            }
            ++index;
        }
        return out;
    }
    static std::vector<T> read(JsonReader& r, DateChannel channel) requires(detail::readsText<T>()) {
        std::vector<T> out;
        r.array([&] { out.push_back(Coder<T>::read(r, channel)); });
        return out;
    }
};

template <class T> struct Coder<std::map<std::string, T>> {
    static Json encode(const std::map<std::string, T>& v, DateChannel channel) {
        Json object = Json::object();
        for (const auto& [key, e] : v)
            object[key] = Coder<T>::encode(e, channel);
        return object;
    }
    static void write(JsonWriter& w, const std::map<std::string, T>& v, DateChannel channel) {
        w.put('{');
        bool first = true;
        for (const auto& [key, e] : v) {
            if (!first) w.put(',');
            first = false;
            w.string(key);
            w.put(':');
            writeJson(w, e, channel);
        }
        w.put('}');
    }
    static std::map<std::string, T> decode(const Json& j, DateChannel channel) {
        if (!j.is_object()) detail::wrongForm("an object", j);
        std::map<std::string, T> out;
        for (const auto& [key, e] : j.items()) {
            try {
                out.emplace(key, Coder<T>::decode(e, channel));
            } catch (const DecodeError& error) {
                throw error.inside(key);
            }
        }
        return out;
    }
    static std::map<std::string, T> read(JsonReader& r,
                                         DateChannel channel) requires(detail::readsText<T>()) {
        std::map<std::string, T> out;
        r.object([&](std::string_view name) {
            // The DOM keeps the last of equal keys; repeated keys are left to it.
            auto [at, added] = out.try_emplace(std::string(name));
            if (!added) JsonReader::decline();
            at->second = Coder<T>::read(r, channel);
        });
        return out;
    }
};

// ---- records

namespace detail {

template <class M> struct IsOptional : std::false_type {};
template <class M> struct IsOptional<std::optional<M>> : std::true_type {};

template <class T, class M>
void encodeField(Json& object, const T& record, const Field<T, M>& field, DateChannel channel) {
    const M& value = record.*field.member;
    if constexpr (IsOptional<M>::value) {
        if (!value) return;
    }
    object.emplace(std::string(field.name), Coder<M>::encode(value, channel));
}

template <class T, class M>
void writeField(JsonWriter& w, const T& record, const Field<T, M>& field, DateChannel channel, bool& first) {
    const M& value = record.*field.member;
    if constexpr (IsOptional<M>::value) {
        if (!value) return;
    }
    if (!first) w.put(',');
    first = false;
    w.key(field.name);
    writeJson(w, value, channel);
}

/// The names of a record's fields, in the order of the field list.
template <Record T>
inline constexpr auto fieldNames = std::apply(
    [](const auto&... field) { return std::array<std::string_view, sizeof...(field)>{field.name...}; },
    T::fbFields());

/// The positions of a record's fields in the order of their names, as a JSON object keeps its keys.
template <Record T> constexpr auto fieldsByName() {
    constexpr auto names = fieldNames<T>;
    std::array<std::size_t, names.size()> order{};
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    for (std::size_t i = 1; i < order.size(); ++i)
        for (std::size_t j = i; j > 0 && names[order[j]] < names[order[j - 1]]; --j)
            std::swap(order[j], order[j - 1]);
    return order;
}

template <class T, class M>
void decodeField(const Json& object, T& record, const Field<T, M>& field, DateChannel channel) {
    M& value = record.*field.member;
    auto it = object.find(field.name);
    if (it == object.end() || it->is_null()) {
        if constexpr (IsOptional<M>::value) {
            value.reset();
            return;
        } else {
            if constexpr (requires { T::fbTolerant(field.name); }) {
                if (T::fbTolerant(field.name)) return;
            }
            throw DecodeError(it == object.end() ? "missing" : "null", std::string(field.name));
        }
    }
    try {
        value = Coder<M>::decode(*it, channel);
    } catch (const DecodeError& error) {
        throw error.inside(field.name);
    }
}

template <class T, class M> constexpr bool tolerant(const Field<T, M>& field) {
    if constexpr (requires { T::fbTolerant(field.name); })
        return T::fbTolerant(field.name);
    else
        return false;
}

/// Bit K is set for each field K that must be present and not null.
template <Record T> constexpr std::uint64_t requiredFields() {
    return std::apply(
        [](const auto&... field) {
            std::uint64_t mask = 0, bit = 1;
            ((mask |=
              IsOptional<typename std::decay_t<decltype(field)>::Member>::value || tolerant(field) ? 0 : bit,
              bit <<= 1),
             ...);
            return mask;
        },
        T::fbFields());
}

template <class T, class M>
void readField(JsonReader& r, T& record, const Field<T, M>& field, DateChannel channel) {
    M& value = record.*field.member;
    if constexpr (!IsOptional<M>::value) {
        if (r.null()) {
            if (!tolerant(field)) JsonReader::decline();
            return;
        }
    }
    value = Coder<M>::read(r, channel);
}

/// The position of the field named `key` in the field list, looked for first at `hint`; the field
/// count when there is none.
template <Record T> std::size_t fieldNamed(std::string_view key, std::size_t hint) {
    constexpr const auto& names = fieldNames<T>;
    // The reader hands back the expected name itself when the text holds it.
    if (hint < names.size() && (key.data() == names[hint].data() || names[hint] == key)) return hint;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == key) return i;
    return names.size();
}

template <Record T> constexpr bool fieldsRead() {
    return std::apply(
        [](const auto&... field) {
            return (readsText<typename std::decay_t<decltype(field)>::Member>() && ...);
        },
        T::fbFields());
}

} // namespace detail

namespace detail {

/// Converts to any member type, so that a brace list of N of them initialises an aggregate with at least
/// N members. Only ever named in unevaluated checks; the body keeps clang from asking for a definition
/// where the member's type has no linkage.
struct AnyMember {
    template <class M> operator M() const { std::terminate(); }
};

/// The number of data members of an aggregate.
template <class T, class... Members> constexpr std::size_t memberCount() {
    if constexpr (requires { T{Members{}..., AnyMember{}}; })
        return memberCount<T, Members..., AnyMember>();
    else
        return sizeof...(Members);
}

/// Whether the record's field list names each of its data members, so none is left out of the store and
/// the wire.
template <Record T> constexpr bool listsEveryMember() {
    if constexpr (std::is_aggregate_v<T>)
        return memberCount<T>() == std::tuple_size_v<decltype(T::fbFields())>;
    else
        return false;
}

} // namespace detail

/// The field-list coder; a record whose reading needs more (a default computed at decoding) specialises
/// Coder and builds on this one.
template <Record T> struct RecordCoder {
    static_assert(detail::listsEveryMember<T>(),
                  "a record is an aggregate whose FB_FIELDS list names each of its data members");

    static Json encode(const T& v, DateChannel channel) {
        Json object = Json::object();
        std::apply([&](const auto&... field) { (detail::encodeField(object, v, field, channel), ...); },
                   T::fbFields());
        return object;
    }
    static void write(JsonWriter& w, const T& v, DateChannel channel) {
        [[maybe_unused]] static constexpr auto fields = T::fbFields();
        static constexpr auto order = detail::fieldsByName<T>();
        w.put('{');
        bool first = true;
        [&]<std::size_t... K>(std::index_sequence<K...>) {
            (detail::writeField(w, v, std::get<order[K]>(fields), channel, first), ...);
        }
        (std::make_index_sequence<order.size()>{});
        w.put('}');
    }
    static T decode(const Json& j, DateChannel channel) {
        if (!j.is_object()) detail::wrongForm("an object", j);
        T v{};
        std::apply([&](const auto&... field) { (detail::decodeField(j, v, field, channel), ...); },
                   T::fbFields());
        return v;
    }
    static T read(JsonReader& r,
                  DateChannel channel) requires(std::tuple_size_v<decltype(T::fbFields())> <= 64 &&
                                                detail::fieldsRead<T>()) {
        static constexpr auto fields = T::fbFields();
        static constexpr auto order = detail::fieldsByName<T>();
        constexpr std::size_t count = order.size();
        T v{};
        std::uint64_t seen = 0;
        // Written text lists the fields in the order of their names: each is first looked for after
        // the one before.
        static constexpr auto rank = [] {
            std::array<std::size_t, count> ranks{};
            for (std::size_t k = 0; k < count; ++k)
                ranks[order[k]] = k;
            return ranks;
        }();
        std::size_t nextRank = 0;
        auto expected = [&] {
            return nextRank < count ? detail::fieldNames<T>[order[nextRank]] : std::string_view();
        };
        r.object(
            [&](std::string_view key) {
                std::size_t index = detail::fieldNamed<T>(key, nextRank < count ? order[nextRank] : count);
                if (index == count) return r.skip();
                // The DOM keeps the last of equal keys; repeated fields are left to it.
                if (seen & std::uint64_t{1} << index) JsonReader::decline();
                seen |= std::uint64_t{1} << index;
                nextRank = rank[index] + 1;
                [&]<std::size_t... K>(std::index_sequence<K...>) {
                    (void)((index == K && (detail::readField(r, v, std::get<K>(fields), channel), true)) ||
                           ...);
                }
                (std::make_index_sequence<count>{});
            },
            expected);
        constexpr std::uint64_t required = detail::requiredFields<T>();
        if ((seen & required) != required) JsonReader::decline();
        return v;
    }
};

template <Record T> struct Coder<T> : RecordCoder<T> {};

// ---- enumerations with payloads

template <Record... Cases> struct Coder<std::variant<Cases...>> {
    using Variant = std::variant<Cases...>;

    static Json encode(const Variant& v, DateChannel channel) {
        return std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                Json object = Json::object();
                object.emplace(std::string(C::fbName), Coder<C>::encode(c, channel));
                return object;
            },
            v);
    }

    static void write(JsonWriter& w, const Variant& v, DateChannel channel) {
        std::visit(
            [&](const auto& c) {
                using C = std::decay_t<decltype(c)>;
                w.put('{');
                w.key(C::fbName);
                writeJson(w, c, channel);
                w.put('}');
            },
            v);
    }

    static Variant decode(const Json& j, DateChannel channel) {
        if (!j.is_object()) detail::wrongForm("an object", j);
        std::size_t named = (std::size_t{j.contains(Cases::fbName)} + ...);
        if (named != 1) throw DecodeError(std::string(invalidKeyCount));
        std::optional<Variant> chosen;
        (
            [&] {
                auto it = j.find(Cases::fbName);
                if (it == j.end()) return;
                try {
                    chosen.emplace(Coder<Cases>::decode(*it, channel));
                } catch (const DecodeError& error) {
                    throw error.inside(Cases::fbName);
                }
            }(),
            ...);
        return std::move(*chosen);
    }
};

template <PayloadEnum T> struct Coder<T> {
    static Json encode(const T& v, DateChannel channel) {
        return Coder<typename T::Cases>::encode(v.value, channel);
    }
    static void write(JsonWriter& w, const T& v, DateChannel channel) {
        Coder<typename T::Cases>::write(w, v.value, channel);
    }
    static T decode(const Json& j, DateChannel channel) {
        T v{};
        v.value = Coder<typename T::Cases>::decode(j, channel);
        return v;
    }
};

// ---- text

namespace detail {

/// Whether two functions are one; a template match, because g++ refuses comparing function addresses in a
/// constant expression under -fsanitize=undefined.
template <auto F, auto G> constexpr bool sameFunction = false;
template <auto F> constexpr bool sameFunction<F, F> = true;

/// Whether the coder writes its own text: it has `write`, and a record's coder that builds on the field
/// list has not replaced the field list's `encode` (its `write` would no longer match).
template <class T> constexpr bool writesText() {
    if constexpr (!requires(JsonWriter & w, const T& v, DateChannel c) { Coder<T>::write(w, v, c); }) {
        return false;
    } else if constexpr (Record<T>) {
        if constexpr (std::is_base_of_v<RecordCoder<T>, Coder<T>>)
            return sameFunction<&Coder<T>::encode, &RecordCoder<T>::encode>;
        else
            return true;
    } else {
        return true;
    }
}

/// Whether the coder reads text itself: it has `read` (for a container or record, every part has one),
/// and a record's coder that builds on the field list has not replaced the field list's `decode`.
template <class T> constexpr bool readsText() {
    if constexpr (!requires(JsonReader & r, DateChannel c) { Coder<T>::read(r, c); }) {
        return false;
    } else if constexpr (Record<T>) {
        if constexpr (std::is_base_of_v<RecordCoder<T>, Coder<T>>)
            return sameFunction<&Coder<T>::decode, &RecordCoder<T>::decode>;
        else
            return true;
    } else {
        return true;
    }
}

} // namespace detail

template <class T> void writeJson(JsonWriter& writer, const T& value, DateChannel channel) {
    if constexpr (detail::writesText<T>())
        Coder<T>::write(writer, value, channel);
    else
        writer.json(Coder<T>::encode(value, channel));
}

} // namespace fb

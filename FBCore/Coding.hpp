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
//
// Objects are written with sorted keys (nlohmann::json keeps members in a std::map), so one value
// always gives one text: the store's form and the input of command digests.

#include "Enum.hpp"
#include "Values.hpp"

#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <tuple>
#include <type_traits>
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

inline constexpr std::string_view invalidKeyCount = "Invalid number of keys found, expected one.";

template <class T, class M> struct Field {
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

template <class T> std::string toJsonText(const T& value, DateChannel channel) {
    return jsonText(toJson(value, channel));
}

template <class T> T fromJsonText(std::string_view text, DateChannel channel) {
    return fromJson<T>(parseJson(text), channel);
}

// ---- scalars

namespace detail {

[[noreturn]] void wrongForm(const char* expected, const Json& found);

template <class I> I decodeInteger(const Json& json) {
    if (json.is_number_unsigned()) {
        auto u = json.get<std::uint64_t>();
        if (u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
            throw DecodeError("number out of range");
        return static_cast<I>(u);
    }
    if (json.is_number_integer()) {
        auto i = json.get<std::int64_t>();
        if (i < std::numeric_limits<I>::min() || i > std::numeric_limits<I>::max())
            throw DecodeError("number out of range");
        return static_cast<I>(i);
    }
    if (json.is_number_float()) {
        double d = json.get<double>();
        constexpr double upper = -static_cast<double>(std::numeric_limits<I>::min()); // 2^(bits-1)
        if (!std::isfinite(d) || d != std::trunc(d)) throw DecodeError("expected a whole number");
        if (d < static_cast<double>(std::numeric_limits<I>::min()) || d >= upper)
            throw DecodeError("number out of range");
        return static_cast<I>(d);
    }
    wrongForm("a number", json);
}

} // namespace detail

template <> struct Coder<bool> {
    static Json encode(bool v, DateChannel) { return v; }
    static bool decode(const Json& j, DateChannel) {
        if (!j.is_boolean()) detail::wrongForm("true or false", j);
        return j.get<bool>();
    }
};

template <> struct Coder<std::string> {
    static Json encode(const std::string& v, DateChannel) { return v; }
    static std::string decode(const Json& j, DateChannel) {
        if (!j.is_string()) detail::wrongForm("a string", j);
        return j.get<std::string>();
    }
};

template <class I>
requires(std::is_same_v<I, std::int64_t> || std::is_same_v<I, std::int32_t>) struct Coder<I> {
    static Json encode(I v, DateChannel) { return static_cast<std::int64_t>(v); }
    static I decode(const Json& j, DateChannel) { return detail::decodeInteger<I>(j); }
};

template <> struct Coder<double> {
    static Json encode(double v, DateChannel) {
        if (!std::isfinite(v)) throw EncodeError("A number that is not finite cannot be written.");
        return v;
    }
    static double decode(const Json& j, DateChannel) {
        if (!j.is_number()) detail::wrongForm("a number", j);
        return j.get<double>();
    }
};

template <> struct Coder<UUID> {
    static Json encode(const UUID& v, DateChannel) { return v.string(); }
    static UUID decode(const Json& j, DateChannel) {
        if (!j.is_string()) detail::wrongForm("a UUID string", j);
        auto id = UUID::parse(j.get_ref<const std::string&>());
        if (!id) throw DecodeError("not a UUID");
        return *id;
    }
};

template <> struct Coder<Date> {
    static Json encode(const Date& v, DateChannel channel) {
        double n = channel == DateChannel::store ? v.unixSeconds() * 1000.0 : v.sinceReference;
        return Coder<double>::encode(n, channel);
    }
    static Date decode(const Json& j, DateChannel channel) {
        double n = Coder<double>::decode(j, channel);
        return channel == DateChannel::store ? Date::fromUnixSeconds(n / 1000.0) : Date{n};
    }
};

template <> struct Coder<Bytes> {
    static Json encode(const Bytes& v, DateChannel) { return base64Encode(v); }
    static Bytes decode(const Json& j, DateChannel) {
        if (!j.is_string()) detail::wrongForm("a base64 string", j);
        auto bytes = base64Decode(j.get_ref<const std::string&>());
        if (!bytes) throw DecodeError("not base64");
        return std::move(*bytes);
    }
};

template <RawEnum E> struct Coder<E> {
    static Json encode(E v, DateChannel) { return std::string(rawValue(v)); }
    static E decode(const Json& j, DateChannel) {
        if (!j.is_string()) detail::wrongForm("a string", j);
        auto value = enumFromRaw<E>(j.get_ref<const std::string&>());
        if (!value) throw DecodeError("unknown value \"" + j.get<std::string>() + "\"");
        return *value;
    }
};

// ---- containers

template <class T> struct Coder<std::optional<T>> {
    static Json encode(const std::optional<T>& v, DateChannel channel) {
        return v ? Coder<T>::encode(*v, channel) : Json();
    }
    static std::optional<T> decode(const Json& j, DateChannel channel) {
        if (j.is_null()) return std::nullopt;
        return Coder<T>::decode(j, channel);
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
};

template <class T> struct Coder<std::map<std::string, T>> {
    static Json encode(const std::map<std::string, T>& v, DateChannel channel) {
        Json object = Json::object();
        for (const auto& [key, e] : v)
            object[key] = Coder<T>::encode(e, channel);
        return object;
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

} // namespace detail

/// The field-list coder; a record whose reading needs more (a default computed at decoding) specialises
/// Coder and builds on this one.
template <Record T> struct RecordCoder {
    static Json encode(const T& v, DateChannel channel) {
        Json object = Json::object();
        std::apply([&](const auto&... field) { (detail::encodeField(object, v, field, channel), ...); },
                   T::fbFields());
        return object;
    }
    static T decode(const Json& j, DateChannel channel) {
        if (!j.is_object()) detail::wrongForm("an object", j);
        T v{};
        std::apply([&](const auto&... field) { (detail::decodeField(j, v, field, channel), ...); },
                   T::fbFields());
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
    static T decode(const Json& j, DateChannel channel) {
        T v{};
        v.value = Coder<typename T::Cases>::decode(j, channel);
        return v;
    }
};

} // namespace fb

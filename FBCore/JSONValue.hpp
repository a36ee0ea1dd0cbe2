#pragma once
// Any JSON document as a tree of six cases, for the messages of the agent harnesses whose shape is
// not modelled as records. Texts compare, hash and key objects by Unicode canonical equivalence.

#include "Coding.hpp"

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace fb {

class JSONLookup;

/// Orders texts by their NFC form, so canonically equivalent keys are one key.
struct CanonicalLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
};

class JSONValue {
public:
    using Array = std::vector<JSONValue>;
    using Object = std::map<std::string, JSONValue, CanonicalLess>;

    JSONValue() = default; ///< null
    JSONValue(std::nullptr_t) {}
    JSONValue(bool value) : storage_(value) {}
    JSONValue(double value) : storage_(value) {}
    template <class I>
    requires(std::is_integral_v<I> && !std::is_same_v<I, bool> && !std::is_same_v<I, char>) JSONValue(I value)
        : storage_(static_cast<double>(value)) {}
    JSONValue(const char* value) : storage_(std::string(value)) {}
    JSONValue(std::string value) : storage_(std::move(value)) {}
    JSONValue(std::string_view value) : storage_(std::string(value)) {}
    /// A string, or null when there is none.
    JSONValue(const std::optional<std::string>& value);
    JSONValue(Array value) : storage_(std::move(value)) {}
    JSONValue(Object value) : storage_(std::move(value)) {}

    static JSONValue makeArray(std::initializer_list<JSONValue> elements) { return Array(elements); }
    /// An object from key-value pairs; a key given twice keeps its later value.
    static JSONValue makeObject(std::initializer_list<std::pair<std::string, JSONValue>> members);

    /// Reads one JSON document; malformed text or invalid UTF-8 throws DecodeError.
    static JSONValue parse(std::string_view bytes);
    /// Compact JSON with sorted keys and plain slashes; integral numbers below 2^53 are written as
    /// integers. A number that is not finite throws EncodeError.
    std::string encoded() const;

    static JSONValue fromJson(const Json& json);
    Json toJson() const;

    /// The member under `key` of an object; none for a missing key or another case.
    JSONLookup operator[](std::string_view key) const;
    /// The element at `index` of an array; none out of range or for another case.
    JSONLookup operator[](std::int64_t index) const;

    std::optional<std::string> string() const;
    std::optional<double> number() const;
    std::optional<bool> boolean() const;
    /// An integral number of magnitude below 9e15.
    std::optional<std::int64_t> integer() const;
    const Array* array() const { return std::get_if<Array>(&storage_); }
    const Object* object() const { return std::get_if<Object>(&storage_); }
    bool isNull() const { return std::holds_alternative<std::nullptr_t>(storage_); }
    /// A string's own text; for the other cases their encoded form, or "" when that fails.
    std::string text() const;

    bool operator==(const JSONValue& other) const;
    std::size_t hash() const;

private:
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> storage_;
};

/// What a subscript found: a value, or none. Subscripts and accessors go on through none.
class JSONLookup {
public:
    JSONLookup() = default;
    explicit JSONLookup(const JSONValue* value) : value_(value) {}

    explicit operator bool() const { return value_ != nullptr; }
    const JSONValue& operator*() const { return *value_; }
    const JSONValue* operator->() const { return value_; }
    std::optional<JSONValue> value() const { return value_ ? std::optional(*value_) : std::nullopt; }

    JSONLookup operator[](std::string_view key) const { return value_ ? (*value_)[key] : JSONLookup(); }
    JSONLookup operator[](std::int64_t index) const { return value_ ? (*value_)[index] : JSONLookup(); }
    std::optional<std::string> string() const { return value_ ? value_->string() : std::nullopt; }
    std::optional<double> number() const { return value_ ? value_->number() : std::nullopt; }
    std::optional<bool> boolean() const { return value_ ? value_->boolean() : std::nullopt; }
    std::optional<std::int64_t> integer() const { return value_ ? value_->integer() : std::nullopt; }
    const JSONValue::Array* array() const { return value_ ? value_->array() : nullptr; }
    const JSONValue::Object* object() const { return value_ ? value_->object() : nullptr; }
    bool isNull() const { return value_ && value_->isNull(); }

private:
    const JSONValue* value_ = nullptr;
};

template <> struct Coder<JSONValue> {
    static Json encode(const JSONValue& value, DateChannel) { return value.toJson(); }
    static JSONValue decode(const Json& json, DateChannel) { return JSONValue::fromJson(json); }
};

} // namespace fb

template <> struct std::hash<fb::JSONValue> {
    std::size_t operator()(const fb::JSONValue& value) const noexcept { return value.hash(); }
};

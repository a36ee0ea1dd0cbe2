/*
 * Builds a compile-time name table for an enum by turning the macro's argument list into text and
 * splitting it at the commas. The macros define the enum and, beside it, a function fbEnumNames
 * that argument-dependent lookup finds from the enum type alone. The templates then use a case's
 * value as its index in the table, so cases must be plain names without initialisers, their values
 * running 0, 1, 2 in step with it.
 */
#pragma once
// Enumerations with raw string values equal to their case names, declared once:
//   FB_ENUM(TaskKind, agent, integration)          at namespace scope
//   FB_NESTED_ENUM(Reason, usage, budget)           inside a struct
// give the enum class, rawValue(e), enumFromRaw<E>(text) and allCases<E>().

#include "Macros.hpp"

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace fb::detail {

// One more than the number of commas: "agent, integration" gives 2, the size of the array
// splitNames fills.
constexpr std::size_t countNames(std::string_view list) {
    std::size_t n = 1;
    for (char c : list)
        if (c == ',') ++n;
    return n;
}

template <std::size_t N> constexpr std::array<std::string_view, N> splitNames(std::string_view list) {
    std::array<std::string_view, N> names{};
    std::size_t i = 0;
    while (!list.empty()) {
        auto comma = list.find(',');
        auto part = list.substr(0, comma);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\n' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\n' || part.back() == '\t'))
            part.remove_suffix(1);
        names[i++] = part;
        // The last name has no comma after it. For "agent, integration" the first pass drops 6
        // characters and the second, after trimming the leading space, ends here.
        if (comma == std::string_view::npos) break;
        list.remove_prefix(comma + 1);
    }
    return names;
}

} // namespace fb::detail

#define FB_ENUM_NAMES_BODY(...)                                                                              \
    { return ::fb::detail::splitNames<::fb::detail::countNames(#__VA_ARGS__)>(#__VA_ARGS__); }

#define FB_ENUM(Name, ...)                                                                                   \
    enum class Name { __VA_ARGS__ };                                                                         \
    [[maybe_unused]] constexpr auto fbEnumNames(Name) FB_ENUM_NAMES_BODY(__VA_ARGS__)

// A friend rather than a member, so that lookup through the enclosing struct finds it without an
// object.
#define FB_NESTED_ENUM(Name, ...)                                                                            \
    enum class Name { __VA_ARGS__ };                                                                         \
    friend constexpr auto fbEnumNames(Name) FB_ENUM_NAMES_BODY(__VA_ARGS__)

namespace fb {

template <class E>
concept RawEnum = std::is_enum_v<E> && requires(E e) {
    fbEnumNames(e);
};

/// The names, split once rather than at every use.
template <RawEnum E> inline constexpr auto enumNames = fbEnumNames(E{});

// The value must be a declared case, since it indexes the table unchecked.
template <RawEnum E> constexpr std::string_view rawValue(E e) {
    return enumNames<E>[static_cast<std::size_t>(e)];
}

// The match is exact and case-sensitive; unknown text gives nullopt.
template <RawEnum E> constexpr std::optional<E> enumFromRaw(std::string_view text) {
    const auto& names = enumNames<E>;
    for (std::size_t i = 0; i < names.size(); ++i)
        if (names[i] == text) return static_cast<E>(i);
    return std::nullopt;
}

template <RawEnum E> constexpr auto allCases() {
    constexpr auto names = fbEnumNames(E{});
    std::array<E, names.size()> cases{};
    for (std::size_t i = 0; i < names.size(); ++i)
        cases[i] = static_cast<E>(i);
    return cases;
}

} // namespace fb

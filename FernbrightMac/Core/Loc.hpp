#pragma once
// A text template written in the app: the English key with "%@" for each value, and the values.

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace fb {

struct Loc {
    std::string key;
    std::vector<std::string> args;

    /// A template without values. Only literals convert implicitly: texts from elsewhere go through
    /// the finished-text lookup instead.
    Loc(const char* key) : key(key) {}
    /// A template and its values: texts as they are, whole numbers in decimal without grouping.
    template <class... Args>
    requires(sizeof...(Args) > 0) explicit Loc(std::string key, const Args&... values) : key(std::move(key)) {
        (args.push_back(describe(values)), ...);
    }

    bool operator==(const Loc&) const = default;

private:
    static std::string describe(std::string_view text) { return std::string(text); }
    static std::string describe(const char* text) { return text; }
    static std::string describe(const std::string& text) { return text; }
    template <std::integral N> static std::string describe(N number) { return std::to_string(number); }
};

} // namespace fb

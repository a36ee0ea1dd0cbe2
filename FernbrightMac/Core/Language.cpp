/*
 * Maps the interface languages to codes and labels through one table.
 */
#include "Language.hpp"

namespace fb {

namespace {

struct LanguageFacts {
    std::string_view code, longLabel, shortLabel;
};

// Rows must follow the order of `AppLanguage`, whose value is the index: `japanese` is 1 and finds
// "ja". A new language needs a row here and an entry in `allLanguages`, which `languageFromCode`
// searches.
constexpr std::array<LanguageFacts, 3> facts{{
    {"en", "English", "ENG"},
    {"ja", "日本語", "日本語"},
    {"ko", "한국어", "한국어"},
}};

const LanguageFacts& factsOf(AppLanguage language) {
    return facts[static_cast<std::size_t>(language)];
}

} // namespace

std::string_view code(AppLanguage language) {
    return factsOf(language).code;
}

std::string_view longLabel(AppLanguage language) {
    return factsOf(language).longLabel;
}

std::string_view shortLabel(AppLanguage language) {
    return factsOf(language).shortLabel;
}

std::optional<AppLanguage> languageFromCode(std::string_view text) {
    // The match is exact, so "EN" gives none.
    for (auto language : allLanguages)
        if (code(language) == text) return language;
    return std::nullopt;
}

} // namespace fb

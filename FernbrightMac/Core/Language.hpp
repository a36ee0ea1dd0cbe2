#pragma once
// The interface languages, in the order every list and control shows them.

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace fb {

enum class AppLanguage : std::uint8_t { english, japanese, korean };

inline constexpr std::array<AppLanguage, 3> allLanguages{AppLanguage::english, AppLanguage::japanese,
                                                         AppLanguage::korean};

/// "en", "ja" or "ko".
std::string_view code(AppLanguage language);
/// "English", "日本語", "한국어".
std::string_view longLabel(AppLanguage language);
/// "ENG", "日本語", "한국어".
std::string_view shortLabel(AppLanguage language);
/// The language of a code; any other text gives none.
std::optional<AppLanguage> languageFromCode(std::string_view code);

} // namespace fb

/*
 * Looks up texts in the chosen language and records those without a translation. Each lookup reads
 * the language once, so one call works in one language even if it changes meanwhile. Outside
 * English, templates and finished texts that find no entry are noted as missed, while the lookup
 * by place falls back to its text without a note. The language is atomic and the misses have their
 * own lock. The free functions at the end go to the shared instance.
 */
#include "Localizer.hpp"

#include "FBCore/Unicode.hpp"
#include "SettingsStore.hpp"

#include <unicode/normalizer2.h>

#include <algorithm>

namespace fb {

namespace {

/// Hiragana, Katakana, Hangul syllables or CJK unified ideographs.
bool holdsJapaneseOrKorean(std::string_view text) {
    for (char32_t c : unicode::scalars(text))
        if ((c >= 0x3040 && c <= 0x30FF) || (c >= 0xAC00 && c <= 0xD7AF) || (c >= 0x4E00 && c <= 0x9FFF))
            return true;
    return false;
}

// Gives the text back unchanged when ICU reports a failure, so the caller still has a key to sort
// by.
std::string nfc(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const auto* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status)) return text;
    auto normal = normalizer->normalize(icu::UnicodeString::fromUTF8(text), status);
    if (U_FAILURE(status)) return text;
    std::string out;
    return normal.toUTF8String(out);
}

} // namespace

// The store and the catalog are kept by reference and must outlive this object.
Localizer::Localizer(KeyValueStore& store, const Catalog& catalog) : store_(store), catalog_(catalog) {
    auto stored = store_.string("language");
    if (stored && (*stored == "ja" || *stored == "ko")) language_ = *languageFromCode(*stored);
}

Localizer& Localizer::shared() {
    // The store is built first and so destroyed after the localizer that refers to it.
    static SettingsStore store;
    static Localizer localizer(store, Catalog::shared());
    return localizer;
}

void Localizer::setLanguage(AppLanguage language) {
    if (language == this->language()) return;
    // The new value is in place before the observers run, so an observer that looks up a text gets
    // the new language.
    language_.store(language, std::memory_order_relaxed);
    if (persists) {
        std::string code(fb::code(language));
        store_.setString("language", code);
    }
    observers_.notify(language);
}

Subscription Localizer::observe(std::function<void(AppLanguage)> observer) {
    return observers_.add(std::move(observer));
}

std::string Localizer::formatLocale() const {
    auto language = this->language();
    return language == AppLanguage::english ? std::string() : std::string(code(language));
}

void Localizer::missed(const std::string& text, AppLanguage language) {
    std::lock_guard lock(missesLock_);
    misses_[language].insert(text);
}

std::vector<std::string> Localizer::missing(AppLanguage language) const {
    std::vector<std::pair<std::string, std::string>> keyed;
    {
        // Only the copying needs the lock; normalizing and sorting do not hold up a thread that
        // records a miss.
        std::lock_guard lock(missesLock_);
        auto found = misses_.find(language);
        if (found == misses_.end()) return {};
        for (const auto& text : found->second)
            keyed.emplace_back(text, text);
    }
    // UTF-8 bytes sort in code point order.
    for (auto& [key, text] : keyed)
        key = nfc(text);
    // Texts with the same NFC form keep the set's byte order: "e" plus a combining acute (65 CC
    // 81) stays before the single "é" (C3 A9).
    std::stable_sort(keyed.begin(), keyed.end(), [](auto& a, auto& b) { return a.first < b.first; });
    std::vector<std::string> result;
    for (auto& [key, text] : keyed)
        result.push_back(std::move(text));
    return result;
}

std::string Localizer::tr(const Loc& loc) {
    auto language = this->language();
    const auto& table = *catalog_.built().table(language);
    if (auto entry = table.find(loc.key); entry != table.end()) return Catalog::fill(entry->second, loc.args);
    // English keys are English texts.
    if (language != AppLanguage::english) missed(loc.key, language);
    // The key is itself a template, so its values are filled in here too.
    return Catalog::fill(loc.key, loc.args);
}

std::string Localizer::trText(std::string_view text) {
    auto language = this->language();
    if (text.empty()) return {};
    const auto& table = *catalog_.built().table(language);
    if (auto entry = table.find(std::string(text)); entry != table.end()) return entry->second;
    if (auto found = catalog_.match(text, language, std::nullopt)) return *found;
    std::string original(text);
    // A text that already holds Japanese or Korean is not recorded as untranslated.
    if (language != AppLanguage::english && !holdsJapaneseOrKorean(original)) missed(original, language);
    return original;
}

std::string Localizer::tr(std::string_view text, Catalog::Place place) {
    auto language = this->language();
    if (language == AppLanguage::english || text.empty()) return std::string(text);
    if (auto found = catalog_.match(text, language, place)) return *found;
    return std::string(text);
}

std::string tr(const Loc& loc) {
    return Localizer::shared().tr(loc);
}

std::string trText(std::string_view text) {
    return Localizer::shared().trText(text);
}

std::string tr(std::string_view text, Catalog::Place place) {
    return Localizer::shared().tr(text, place);
}

} // namespace fb

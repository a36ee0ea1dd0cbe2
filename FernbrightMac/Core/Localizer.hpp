#pragma once
// The chosen interface language, its format locale, the record of untranslated texts, and the three
// lookups: the app's own templates, finished texts from elsewhere, and engine-made texts of a known place.

#include "Catalog.hpp"
#include "Language.hpp"
#include "Loc.hpp"
#include "Subscription.hpp"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fb {

/// The per-user key-value store of the app's own preferences: the language choice, the view mode, the last
/// Mine setup.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    /// The string stored under the key; none when there is none or it is no string.
    virtual std::optional<std::string> string(const std::string& key) const = 0;
    virtual void setString(const std::string& key, const std::string& value) = 0;
    /// The bytes stored under the key as data; none when there are none or they are no data.
    virtual std::optional<std::string> data(const std::string& key) const = 0;
    virtual void setData(const std::string& key, const std::string& bytes) = 0;
};

class Localizer {
public:
    /// Starts in the stored language ("ja", "ko"), otherwise in English.
    Localizer(KeyValueStore& store, const Catalog& catalog);

    /// The app's one instance on the user's settings and the compiled-in catalog.
    static Localizer& shared();

    /// Safe to read from any thread; only the main thread writes it.
    AppLanguage language() const { return language_.load(std::memory_order_relaxed); }
    /// Changes the language and tells the observers; stores it when `persists`. The current value changes
    /// nothing.
    void setLanguage(AppLanguage language);
    /// Whether language changes are written to the store.
    bool persists = true;
    /// Tells the observer, on the main thread, of each change of language until the subscription ends.
    [[nodiscard]] Subscription observe(std::function<void(AppLanguage)> observer);
    std::size_t observerCount() const { return observers_.count(); }

    /// The ICU locale id that dates and numbers are formatted in; empty for the process's own locale.
    std::string formatLocale() const;

    void missed(const std::string& text, AppLanguage language);
    /// The language's untranslated texts, ordered by the code points of their NFC forms.
    std::vector<std::string> missing(AppLanguage language) const;

    std::string tr(const Loc& loc);
    std::string trText(std::string_view text);
    std::string tr(std::string_view text, Catalog::Place place);

private:
    KeyValueStore& store_;
    const Catalog& catalog_;
    std::atomic<AppLanguage> language_{AppLanguage::english};
    Observers<AppLanguage> observers_;
    mutable std::mutex missesLock_;
    std::map<AppLanguage, std::set<std::string>> misses_;
};

/// The app's own template, by its exact key. (Inside members of Qt objects write `fb::tr`: QObject has a
/// `tr` of its own.)
std::string tr(const Loc& loc);
/// A finished text from the engine, the service or an agent: exact, then by pattern.
std::string trText(std::string_view text);
/// An engine-made text of a known place, by that place's entries only.
std::string tr(std::string_view text, Catalog::Place place);

} // namespace fb

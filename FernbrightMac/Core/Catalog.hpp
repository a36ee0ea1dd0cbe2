#pragma once
// The translation catalog: texts of three-line entries (English key, Japanese, Korean), parsed once into
// exact tables and ordered patterns for texts that carry values. A four-line entry puts the English text
// shown on this system between the key and the Japanese, for keys that name another system's places.

#include "Language.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace fb {

class Catalog {
public:
    /// Kinds of engine-made text with entries of their own: approval steps and tool actions (section 12),
    /// titles of Mine seats' tasks (section 13).
    enum class Place : std::uint8_t { step, member };

    struct Entry {
        std::string en, ja, ko;
        /// The English text shown; empty when it is the key.
        std::string shown;
        bool operator==(const Entry&) const = default;
    };

    /// A compiled expression made from a key with "%@" placeholders.
    class Regex;
    struct Pattern {
        std::shared_ptr<const Regex> regex;
        std::string key;
    };

    struct PlaceEntries {
        /// The place's keys without "%@".
        std::unordered_set<std::string> keys;
        std::vector<Pattern> patterns;
    };

    struct Built {
        std::unordered_map<std::string, std::string> japanese, korean;
        /// The English texts shown in place of their keys; only those that differ.
        std::unordered_map<std::string, std::string> english;
        std::vector<Pattern> patterns;
        PlaceEntries step, member;

        /// The language's table; for English, the texts shown in place of their keys.
        const std::unordered_map<std::string, std::string>* table(AppLanguage language) const;
        const PlaceEntries& place(Place place) const { return place == Place::step ? step : member; }
    };

    static constexpr std::size_t sectionCount = 13;

    /// The entries of one catalog text, in text order; malformed blocks are dropped.
    static std::vector<Entry> entries(std::string_view text);
    /// The keys that become patterns, longest literal text first (stable), compiled.
    static std::vector<Pattern> patterns(const std::vector<std::string>& keys);
    /// The format with "%@" and "%N$@" replaced by the values; a missing value is empty.
    static std::string fill(std::string_view format, const std::vector<std::string>& values);
    /// The texts captured by the pattern's groups when it matches the whole text.
    static std::optional<std::vector<std::string>> pieces(const Pattern& pattern, std::string_view text);

    /// A catalog of the given texts in section order (sections 12 and 13 are the places' own).
    explicit Catalog(std::vector<std::string_view> sections);
    Catalog(const Catalog&) = delete;
    Catalog& operator=(const Catalog&) = delete;
    ~Catalog();

    /// The catalog compiled into the app.
    static const Catalog& shared();

    /// Parsed on first use; callers that arrive meanwhile wait for it.
    const Built& built() const;
    /// The translation of a finished text by the place's entries, or by every pattern without a place;
    /// results, found or not, are remembered per language, place and text.
    std::optional<std::string> match(std::string_view text, AppLanguage language,
                                     std::optional<Place> place) const;
    /// How many texts the memo holds for the language and place.
    std::size_t memoSize(AppLanguage language, std::optional<Place> place) const;

private:
    using Lookup = std::pair<AppLanguage, std::optional<Place>>;

    std::vector<std::string_view> sections_;
    mutable std::once_flag once_;
    mutable std::unique_ptr<Built> built_;
    mutable std::mutex memoLock_;
    mutable std::map<Lookup, std::unordered_map<std::string, std::optional<std::string>>> matched_;
};

} // namespace fb

/*
 * Parses the catalog texts into a table per language and ordered regular expressions, then
 * translates finished texts by finding the key they were made from. The parse runs once, on first
 * use, and its result stays unchanged, so it is read without a lock, while the memo of answers has
 * its own mutex. A lookup goes from the memo to the place's exact keys, or else through the
 * patterns until one matches, whose captured pieces then fill the translated format.
 */
#include "Catalog.hpp"

#include "CatalogTexts.hpp"
#include "FBCore/Unicode.hpp"

#include <unicode/regex.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <limits>

namespace fb {

// Holds ICU's compiled pattern, which is only read after construction. Every call of pieces makes
// its own matcher, so threads can share one pattern.
class Catalog::Regex {
public:
    /// In ICU's steps of the match engine, roughly milliseconds.
    static constexpr int32_t matchStepLimit = 200;

    explicit Regex(std::unique_ptr<icu::RegexPattern> pattern) : pattern_(std::move(pattern)) {}

    std::optional<std::vector<std::string>> pieces(std::string_view text) const {
        // The matcher keeps a reference to its input, so the input lives as long as it does.
        auto input = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), int32_t(text.size())));
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::RegexMatcher> matcher(pattern_->matcher(input, status));
        if (U_FAILURE(status)) return std::nullopt;
        // Texts come from agents and can be long: several lazy groups over a long text that almost
        // matches can take very many steps, so a match that runs too long counts as none.
        matcher->setTimeLimit(matchStepLimit, status);
        // `find` rather than `matches`: "$" then also accepts one final line break.
        if (!matcher->find(status) || U_FAILURE(status)) return std::nullopt;
        // Group 0 is the whole match, so the loop starts at 1, and piece 0 belongs to the key's
        // first placeholder.
        std::vector<std::string> result;
        for (int32_t group = 1; group <= matcher->groupCount(); ++group) {
            std::string piece;
            matcher->group(group, status).toUTF8String(piece);
            result.push_back(std::move(piece));
        }
        return result;
    }

private:
    std::unique_ptr<icu::RegexPattern> pattern_;
};

namespace {

// A numbered form such as "%1$@" does not contain this, so a key with only numbered forms makes no
// pattern; fill alone reads those.
constexpr std::string_view placeholder = "%@";

bool isBlankLine(std::string_view line) {
    return unicode::trimmed(line, unicode::isBlank).empty();
}

// An entry has one line per text, so a break inside a text is written as a backslash and "n". A
// backslash before another character, or at the end, stays as it is.
std::string withLineBreaks(std::string_view line) {
    std::string out;
    out.reserve(line.size());
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size() && line[i + 1] == 'n') {
            out += '\n';
            ++i;
        } else {
            out += line[i];
        }
    }
    return out;
}

std::string withoutPlaceholders(std::string_view key) {
    std::string out;
    for (std::size_t i = 0; i < key.size();) {
        if (key.substr(i, 2) == placeholder) {
            i += 2;
        } else {
            out += key[i++];
        }
    }
    return out;
}

// Counts by the first scalar of a character, so a letter with combining marks counts once.
// Neighbouring starts bound one character, and the last start serves only as an end.
std::size_t letterCount(std::string_view text) {
    auto starts = unicode::characterStarts(text);
    std::size_t letters = 0;
    for (std::size_t i = 0; i + 1 < starts.size(); ++i) {
        auto first = unicode::scalars(text.substr(starts[i], starts[i + 1] - starts[i]));
        if (!first.empty() && u_hasBinaryProperty(UChar32(first.front()), UCHAR_ALPHABETIC)) ++letters;
    }
    return letters;
}

/// Each ASCII character other than a letter or digit gets a backslash; every other character stands
/// for itself in ICU's syntax.
void appendEscaped(std::string& out, std::string_view literal) {
    for (char c : literal) {
        // isalnum must not get a negative char, hence the cast. Bytes from 0x80 on are parts of
        // UTF-8 sequences, which a backslash would split.
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80 && !std::isalnum(byte)) out += '\\';
        out += c;
    }
}

std::optional<Catalog::Pattern> compile(const std::string& key) {
    std::string expression = "^";
    std::string_view rest = key;
    for (auto at = rest.find(placeholder); at != std::string_view::npos; at = rest.find(placeholder)) {
        appendEscaped(expression, rest.substr(0, at));
        expression += "(.*?)";
        rest.remove_prefix(at + placeholder.size());
    }
    appendEscaped(expression, rest);
    expression += "$";
    UErrorCode status = U_ZERO_ERROR;
    UParseError error;
    // UREGEX_DOTALL lets a value run over several lines; without it "." stops at a line break.
    std::unique_ptr<icu::RegexPattern> pattern(
        icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(expression), UREGEX_DOTALL, error, status));
    if (U_FAILURE(status)) return std::nullopt;
    return Catalog::Pattern{std::make_shared<const Catalog::Regex>(std::move(pattern)), key};
}

/// A decimal integer, with an optional sign, that is the whole text; saturates instead of overflowing.
std::optional<long long> wholeInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    long long value = 0;
    // Only digits are left here, so the one error that can come up is overflow.
    if (std::from_chars(text.data(), text.data() + text.size(), value).ec != std::errc{})
        value = std::numeric_limits<long long>::max();
    // The value is never negative before this, so changing its sign cannot overflow.
    return negative ? -value : value;
}

Catalog::PlaceEntries placeEntries(std::string_view section) {
    Catalog::PlaceEntries place;
    std::vector<std::string> keys;
    for (auto& entry : Catalog::entries(section)) {
        // The set takes a copy, and the key is moved away only on the next line. Keys of both
        // kinds are handed on, as patterns itself skips those without a placeholder.
        if (entry.en.find(placeholder) == std::string::npos) place.keys.insert(entry.en);
        keys.push_back(std::move(entry.en));
    }
    place.patterns = Catalog::patterns(keys);
    return place;
}

} // namespace

std::vector<Catalog::Entry> Catalog::entries(std::string_view text) {
    std::vector<Entry> result;
    std::vector<std::string> block;
    auto endBlock = [&] {
        if (block.size() == 3)
            result.push_back({std::move(block[0]), std::move(block[1]), std::move(block[2]), {}});
        // Four lines run key, shown English, Japanese, Korean, while Entry's fields run en, ja,
        // ko, shown; hence the order 0, 2, 3, 1.
        if (block.size() == 4)
            result.push_back(
                {std::move(block[0]), std::move(block[2]), std::move(block[3]), std::move(block[1])});
        block.clear();
    };
    while (true) {
        auto lineFeed = text.find('\n');
        auto line = text.substr(0, lineFeed);
        // Only a blank line ends a block. A line starting with "//" is skipped without ending it,
        // so a comment may stand between the lines of an entry.
        if (isBlankLine(line)) {
            endBlock();
        } else if (!line.starts_with("//")) {
            block.push_back(withLineBreaks(line));
        }
        if (lineFeed == std::string_view::npos) break;
        text.remove_prefix(lineFeed + 1);
    }
    // The last entry may end with the text, with no blank line after it.
    endBlock();
    return result;
}

std::vector<Catalog::Pattern> Catalog::patterns(const std::vector<std::string>& keys) {
    struct Candidate {
        // Points into the caller's keys, which must stay unchanged until the patterns are
        // compiled.
        const std::string* key;
        std::size_t length;
    };
    std::vector<Candidate> kept;
    for (const auto& key : keys) {
        if (key.find(placeholder) == std::string::npos) continue;
        auto literal = withoutPlaceholders(key);
        // At least three letters must remain outside the placeholders: a key such as "%@: %@"
        // would match almost every text with a colon and a space.
        if (letterCount(literal) > 2) kept.push_back({&key, unicode::characterCount(literal)});
    }
    // The first match wins in match, so the more specific key must come first. "Run %@ now" has 8
    // literal characters and "Run %@" has 4; the other way round, "Run tests now" would be
    // captured as "tests now".
    std::stable_sort(kept.begin(), kept.end(), [](auto& a, auto& b) { return a.length > b.length; });
    std::vector<Pattern> result;
    for (auto& candidate : kept)
        if (auto pattern = compile(*candidate.key)) result.push_back(std::move(*pattern));
    return result;
}

std::string Catalog::fill(std::string_view format, const std::vector<std::string>& values) {
    // Without values the format comes back as it is, placeholders included.
    if (values.empty() || format.find('%') == std::string_view::npos) return std::string(format);
    auto value = [&](long long index) {
        return index >= 0 && index < static_cast<long long>(values.size()) ? std::string_view(values[index])
                                                                           : std::string_view();
    };
    std::string out;
    // Advanced by "%@" alone; numbered placeholders leave it where it is. With the values "3" and
    // "a", "%2$@ of %@" gives "a of 3".
    long long counter = 0;
    for (std::size_t i = 0; i < format.size();) {
        if (format[i] != '%') {
            out += format[i++];
        } else if (i + 1 < format.size() && format[i + 1] == '@') {
            out += value(counter++);
            i += 2;
        } else if (auto dollar = format.find('$', i + 1); dollar != std::string_view::npos &&
                                                          dollar + 1 < format.size() &&
                                                          format[dollar + 1] == '@') {
            auto number = wholeInteger(format.substr(i + 1, dollar - i - 1));
            // The "$" found may belong to a later placeholder. In "100% of %1$@" the text after
            // the first "%" is " of %1", no number, so that "%" is copied and the scan goes on
            // behind it.
            if (!number) {
                out += format[i++];
                continue;
            }
            // Numbers count from 1. Zero or a negative number puts nothing in the placeholder's
            // place, and so does one past the last value, saturated ones included.
            if (*number >= 1) out += value(*number - 1);
            i = dollar + 2;
        } else {
            out += format[i++];
        }
    }
    return out;
}

std::optional<std::vector<std::string>> Catalog::pieces(const Pattern& pattern, std::string_view text) {
    return pattern.regex->pieces(text);
}

Catalog::Catalog(std::vector<std::string_view> sections) : sections_(std::move(sections)) {}

Catalog::~Catalog() = default;

const Catalog& Catalog::shared() {
    // Built once even if several threads call at the same time; the texts are parsed later, in
    // built.
    static const Catalog catalog(catalogTexts());
    return catalog;
}

const std::unordered_map<std::string, std::string>* Catalog::Built::table(AppLanguage language) const {
    switch (language) {
    case AppLanguage::japanese:
        return &japanese;
    case AppLanguage::korean:
        return &korean;
    case AppLanguage::english:
        return &english;
    }
    return nullptr;
}

const Catalog::Built& Catalog::built() const {
    std::call_once(once_, [this] {
        // Filled apart and stored last: if an exception ends the work, built_ stays empty and
        // call_once lets a later call try again.
        auto built = std::make_unique<Built>();
        // Keys in catalog order of first appearance, so that the global order is fixed.
        std::vector<std::string> keys;
        for (auto section : sections_)
            for (auto& entry : entries(section)) {
                // Must be tested before the entry is stored below, as the Japanese table tells
                // which keys have been seen. A repeated key keeps its first place in the order,
                // but its later Japanese and Korean texts replace the earlier ones.
                if (!built->japanese.contains(entry.en)) keys.push_back(entry.en);
                if (!entry.shown.empty()) built->english[entry.en] = std::move(entry.shown);
                built->japanese[entry.en] = std::move(entry.ja);
                built->korean[entry.en] = std::move(entry.ko);
            }
        built->patterns = patterns(keys);
        // Indices 11 and 12 are sections 12 and 13. With another number of sections both places
        // stay empty, and a lookup with a place finds nothing.
        if (sections_.size() == sectionCount) {
            built->step = placeEntries(sections_[11]);
            built->member = placeEntries(sections_[12]);
        }
        built_ = std::move(built);
    });
    return *built_;
}

std::optional<std::string> Catalog::match(std::string_view text, AppLanguage language,
                                          std::optional<Place> place) const {
    Lookup lookup{language, place};
    std::string key(text);
    {
        // Held only for the lookup, so a slow match does not hold up other threads. Two of them
        // may work out the same text; the later result then stays.
        std::lock_guard lock(memoLock_);
        auto memo = matched_.find(lookup);
        if (memo != matched_.end())
            if (auto found = memo->second.find(key); found != memo->second.end()) return found->second;
    }
    const auto& catalog = built();
    const auto* table = catalog.table(language);
    std::optional<std::string> result;
    // An exact key of the place ends the search even when the table lacks it, as in English for a
    // key that is shown unchanged.
    if (table && place && catalog.place(*place).keys.contains(key)) {
        if (auto entry = table->find(key); entry != table->end()) result = entry->second;
    } else if (table) {
        for (const auto& pattern : place ? catalog.place(*place).patterns : catalog.patterns) {
            auto entry = table->find(pattern.key);
            // Checked before the expression runs, which spares English the matching for keys shown
            // unchanged.
            if (entry == table->end()) continue;
            if (auto found = pieces(pattern, text)) {
                result = fill(entry->second, *found);
                break;
            }
        }
    }
    std::lock_guard lock(memoLock_);
    matched_[lookup][std::move(key)] = result;
    return result;
}

std::size_t Catalog::memoSize(AppLanguage language, std::optional<Place> place) const {
    std::lock_guard lock(memoLock_);
    auto memo = matched_.find({language, place});
    return memo == matched_.end() ? 0 : memo->second.size();
}

} // namespace fb

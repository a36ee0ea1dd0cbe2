// Picking the model and effort among what an ACP agent offers, and the texts its session reports.

#include "ACPSession.hpp"

#include "TextLines.hpp"

#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"

#include <unicode/regex.h>

#include <charconv>
#include <cstdlib>

namespace fb {

// Matches a wanted model or effort against what an agent lists, and draws short texts out of what
// its tools and process print. The JSON of an option is first flattened into value and name pairs,
// and the pickers then search that list: models by ever looser comparison, efforts by distance on
// a common scale of ranks. Model ids come in two forms, slashed text and a JSON array, with a
// converter for each direction. Nothing here waits or touches the state of a running session.
const std::map<std::string, int>& ACPSession::ranks() {
    static const std::map<std::string, int> table = {{"none", 0},  {"off", 0},    {"minimal", 1},
                                                     {"low", 2},   {"medium", 3}, {"high", 4},
                                                     {"xhigh", 5}, {"extra", 5},  {"max", 6}};
    return table;
}

// Takes both a flat list and one level of groups. An item without a string value is skipped, a
// missing name falls back to the value, and an option without a list gives an empty result.
std::vector<ACPSession::Choice> ACPSession::choices(const JSONValue& option) {
    std::vector<Choice> list;
    auto add = [&](const JSONValue& item) {
        if (auto value = item["value"].string())
            list.push_back({*value, item["name"].string().value_or(*value)});
    };
    const auto* items = option["options"].array();
    if (!items) return list;
    for (const auto& item : *items) {
        // An entry with its own list is a heading: its members are added and the entry itself is
        // not.
        if (const auto* group = item["options"].array()) {
            for (const auto& member : *group)
                add(member);
        } else {
            add(item);
        }
    }
    return list;
}

// Each test runs over the whole list before the next, looser one, so an exact value far down beats
// a loose match near the top. Within one test the first in list order wins.
std::optional<ACPSession::Choice> ACPSession::model(std::string_view wanted,
                                                    const std::vector<Choice>& among) {
    auto key = unicode::lowercased(trimSpacesAndTabs(wanted));
    if (key.empty()) return std::nullopt;
    auto first = [&](auto test) -> std::optional<Choice> {
        for (const auto& choice : among)
            if (test(choice)) return choice;
        return std::nullopt;
    };
    if (auto found = first([&](const Choice& c) { return unicode::lowercased(c.value) == key; }))
        return found;
    if (auto found = first([&](const Choice& c) { return unicode::lowercased(plain(c.value)) == key; }))
        return found;
    // The slash in front keeps the match to whole segments: "m1" finds "acme/m1" but not
    // "acme/xm1".
    if (auto found =
            first([&](const Choice& c) { return unicode::lowercased(plain(c.value)).ends_with("/" + key); }))
        return found;
    return first([&](const Choice& c) { return unicode::lowercased(c.name) == key; });
}

// Cuts at the first slash only, so for this agent "a/b/c" becomes ["a","b/c"]. Text that already
// starts with a bracket or has no slash is only trimmed.
std::string ACPSession::spelled(std::string_view model, AgentKind kind) {
    std::string text(trimSpacesAndTabs(model));
    auto slash = text.find('/');
    if (kind != AgentKind::dsh || text.starts_with('[') || slash == std::string::npos) return text;
    return JSONValue::makeArray({text.substr(0, slash), text.substr(slash + 1)}).encoded();
}

// Turns ["a","b"] into "a/b" for comparing and showing. Whatever does not parse, or holds no
// string, comes back unchanged, so a caller needs no error path.
std::string ACPSession::plain(const std::string& value) {
    if (!value.starts_with('[')) return value;
    JSONValue parsed;
    try {
        parsed = JSONValue::parse(value);
    } catch (const std::exception&) {
        return value;
    }
    const auto* elements = parsed.array();
    if (!elements) return value;
    std::string joined;
    // Kept apart from whether the text is empty, so that an empty first element still gets its
    // slash: ["","b"] gives "/b".
    bool any = false;
    for (const auto& element : *elements) {
        auto text = element.string();
        if (!text) continue;
        if (any) joined += '/';
        joined += *text;
        any = true;
    }
    return any ? joined : value;
}

// A name equal to a listed value wins even when it has no rank. Otherwise the nearest rank is
// taken, and a wanted name outside the table finds nothing.
std::optional<ACPSession::Choice> ACPSession::effort(std::string_view wanted,
                                                     const std::vector<Choice>& among) {
    auto key = unicode::lowercased(wanted);
    for (const auto& choice : among)
        if (unicode::lowercased(choice.value) == key) return choice;
    auto rank = ranks().find(key);
    if (rank == ranks().end()) return std::nullopt;
    std::optional<Choice> best;
    int bestRank = 0;
    for (const auto& choice : among) {
        auto found = ranks().find(unicode::lowercased(choice.value));
        if (found == ranks().end()) continue;
        int distance = std::abs(found->second - rank->second);
        int bestDistance = std::abs(bestRank - rank->second);
        // A tie goes to the higher rank in either list order: for "medium" (3), with "low" (2) and
        // "high" (4) both one step away, "high" is chosen.
        if (!best || distance < bestDistance || (distance == bestDistance && found->second > bestRank)) {
            best = choice;
            bestRank = found->second;
        }
    }
    return best;
}

std::string ACPSession::lastLine(std::string_view text) {
    auto lines = textLines(text);
    if (lines.empty()) return {};
    return TextBound::head(trimSpacesAndTabs(lines.back()), 400);
}

// A patch the tool supplies itself is used as it is, even without a path. Failing that, one is
// built under the path's header: whole new content as added lines, otherwise the hunks of the
// edit.
std::string ACPSession::patch(const JSONValue& input, const std::string& path) {
    for (std::string_view key : {"patchText", "patch", "diff"})
        if (auto text = input[key].string()) return TextBound::head(*text, 60000);
    if (path.empty()) return {};
    std::vector<std::string> lines = {ToolText::header(path)};
    if (auto content = input["content"].string()) {
        for (auto& line : ToolText::marked(*content, '+'))
            lines.push_back(std::move(line));
    } else {
        for (auto& line : ToolText::editHunks(input))
            lines.push_back(std::move(line));
    }
    return ToolText::diffText(lines);
}

std::optional<std::int32_t> ACPSession::exitCode(std::string_view text) {
    UErrorCode code = U_ZERO_ERROR;
    static const icu::UnicodeString pattern =
        icu::UnicodeString::fromUTF8("[Ee]xit(?:ed with)? ?(?:code|status)?:? (\\d+)");
    auto subject =
        icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    icu::RegexMatcher matcher(pattern, subject, 0, code);
    if (U_FAILURE(code) || !matcher.find()) return std::nullopt;
    // The group taken is the whole match, not the number alone. The words of the pattern hold no
    // digits, so keeping only digits leaves the number: "Exited with code 3" gives 3.
    std::string matched;
    matcher.group(code).toUTF8String(matched);
    std::string digits;
    for (char c : matched)
        if (c >= '0' && c <= '9') digits += c;
    std::int32_t value = 0;
    auto [end, failure] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    // A number too large for 32 bits, such as 99999999999, gives no exit code instead of a wrong
    // one.
    if (digits.empty() || failure != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
    return value;
}

} // namespace fb

/*
 * Builds the header line that marks a Mine prompt, and answers a prompt that carries one with
 * fixed steps. mineScript cuts the header into role, step and round and picks the answer from
 * them; a miner's role leads on to minerScript, which adds a file to write. Lines that start with
 * "@mine-" bend the outcome, for example into a failure. When the result is nothing,
 * MockScript::script reads the text as an ordinary message.
 */
#include "DemoScript.hpp"

#include "TextLines.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace fb {

namespace {

using Step = MockScript::Step;

// Ends with the bytes of `separator`, so the title counts as the first of the four parts
// mineScript asks for.
constexpr std::string_view headerStart = "[Fern Bright Mine \u00B7 ";
constexpr std::string_view separator = " \u00B7 ";

const std::string designText = "Design\n\n"
                               "Goal: do what the task asks, in parts that do not touch the same files.\n\n"
                               "Parts: one note per miner under `mine/`.\n\n"
                               "Done when: each part's file exists and says what was asked.";

// The parts are views into `text`, which must outlive them. Neighbouring separators give empty
// parts, and `by` must not be empty, or the loop would match at 0 forever.
std::vector<std::string_view> split(std::string_view text, std::string_view by) {
    std::vector<std::string_view> parts;
    for (auto at = text.find(by); at != std::string_view::npos; at = text.find(by)) {
        parts.push_back(text.substr(0, at));
        text.remove_prefix(at + by.size());
    }
    parts.push_back(text);
    return parts;
}

/// The number written by the run of numeric characters at the start of the text.
std::optional<std::int64_t> leadingNumber(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    auto length = static_cast<int32_t>(text.size());
    int32_t end = 0;
    while (end < length) {
        int32_t next = end;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        auto type = c < 0 ? static_cast<int8_t>(U_UNASSIGNED) : u_charType(c);
        // Every kind of Unicode number extends the run, but integer() takes ASCII digits alone:
        // "12: dig" gives 12, while "3²" is one run and gives nothing.
        if (type != U_DECIMAL_DIGIT_NUMBER && type != U_LETTER_NUMBER && type != U_OTHER_NUMBER) break;
        end = next;
    }
    if (end == 0) return std::nullopt;
    return MockScript::integer(text.substr(0, static_cast<std::size_t>(end)));
}

/// A test directive's value: nothing when absent, empty when the name stands alone.
std::optional<std::string> option(const std::vector<std::string>& trimmedLines, std::string_view name) {
    // The first matching line decides, even if its value is unusable. The space test keeps
    // "@mine-slower" from passing for "@mine-slow".
    for (const auto& line : trimmedLines) {
        if (line == name) return std::string();
        if (line.starts_with(name) && line.size() > name.size() && line[name.size()] == ' ')
            return trimBlanks(std::string_view(line).substr(name.size() + 1));
    }
    return std::nullopt;
}

std::optional<std::int64_t> integerOption(const std::vector<std::string>& lines, std::string_view name) {
    auto value = option(lines, name);
    return value ? MockScript::integer(*value) : std::nullopt;
}

std::vector<Step> minerScript(std::int64_t n, std::int64_t round, const std::vector<std::string>& lines) {
    auto number = std::to_string(n);
    std::vector<Step> steps{Step{Step::say{"Working on part " + number + "."}}};
    if (auto slow = option(lines, "@mine-slow"))
        if (auto seconds = MockScript::number(*slow)) steps.push_back(Step{Step::sleep{*seconds}});
    // An empty optional equals no number, so without the directive, or with a value that is no
    // integer, no miner fails. The failing one returns before it writes its file.
    if (integerOption(lines, "@mine-fail") == n) {
        steps.push_back(Step{Step::fail{"Miner " + number + " could not do its part."}});
        return steps;
    }
    // The directive's mere presence counts, whatever its value, and gives the miners one common
    // path.
    std::string path = option(lines, "@mine-conflict") ? "mine/shared.md" : "mine/part-" + number + ".md";
    steps.push_back(Step{Step::write{path, "Part " + number + ", round " + std::to_string(round) + ".\n"}});
    if (integerOption(lines, "@mine-ask") == n) steps.push_back(Step{Step::ask{"git status --short"}});
    steps.push_back(Step{Step::say{"Part " + number + " is written to " + path + "."}});
    return steps;
}

} // namespace

std::string MockScript::mineHeader(std::string_view role, std::string_view step, std::int64_t round) {
    return std::string(headerStart) + std::string(role) + std::string(separator) + std::string(step) +
           std::string(separator) + "round " + std::to_string(round) + "]";
}

std::optional<std::vector<MockScript::Step>> MockScript::mineScript(std::string_view prompt) {
    auto lines = textLines(prompt);
    if (lines.empty()) return std::nullopt;
    std::string_view header = lines.front();
    if (!header.starts_with(headerStart) || !header.ends_with("]")) return std::nullopt;
    // "[Fern Bright Mine · lead · review · round 2]" loses its brackets and gives "Fern Bright
    // Mine", "lead", "review" and "round 2".
    auto parts = split(header.substr(1, header.size() - 2), separator);
    if (parts.size() != 4) return std::nullopt;
    std::string_view role = parts[1], step = parts[2];
    std::string roundText;
    // Joining the pieces drops the word: "round 2" splits into "" and "2". Text that is no integer
    // counts as round 1.
    for (const auto& piece : split(parts[3], "round "))
        roundText += piece;
    std::int64_t round = integer(roundText).value_or(1);

    std::vector<std::string> trimmed;
    for (const auto& line : lines)
        trimmed.push_back(trimBlanks(line));
    auto say = [](std::string text) { return std::vector<Step>{Step{Step::say{std::move(text)}}}; };

    if (role == "lead" && (step == "design" || step == "redesign")) return say(designText);
    if (role == "foreman" && step == "dispatch") {
        if (option(trimmed, "@mine-mute")) return say("I will tell them in person.");
        std::string blocks;
        for (const auto& line : lines) {
            // Looks at the untrimmed lines, so an indented row is passed over; 8 is the length of
            // "- MINER ".
            if (!line.starts_with("- MINER ")) continue;
            auto n = leadingNumber(std::string_view(line).substr(8));
            if (!n) continue;
            if (!blocks.empty()) blocks += "\n\n";
            auto number = std::to_string(*n);
            blocks += "### MINER " + number + "\nWrite the file for part " + number +
                      " of the design, and nothing else.";
        }
        return say(blocks);
    }
    if (role == "foreman" && step == "progress")
        return say("Progress: the miners are at work; nothing is blocked.");
    if (role == "foreman" && step == "report")
        return say("Round " + std::to_string(round) +
                   " report: the parts that were handed out are merged. See the list above for what each "
                   "miner did.");
    if (role == "foreman" && step == "final")
        return say("## Done\n\n- This task, as designed.\n\n## Next\n\n- Nothing is left open.");
    if (role == "lead" && (step == "review" || step == "verdict")) {
        // With "@mine-revise 2", rounds 1 and 2 are sent back and round 3 is approved; without it
        // the 0 lets round 1 pass.
        if (integerOption(trimmed, "@mine-revise").value_or(0) >= round)
            return say("Part 1 does not say enough yet.\n\nVERDICT: REVISE");
        return say("The result matches the design.\n\nVERDICT: APPROVE");
    }
    // A miner answers whatever the step says; "miner 3" gives 3.
    if (role.starts_with("miner ")) {
        auto n = integer(role.substr(6));
        if (!n) return std::nullopt;
        return minerScript(*n, round, trimmed);
    }
    return std::nullopt;
}

} // namespace fb

/*
 * Turns a message into the steps of one demo turn. script asks mineScript first, then reads each
 * line that starts with "@" as a directive, and falls back to defaultTurn when no line gave a
 * step. isScripted answers from a word list without building steps. number and integer read
 * arguments here and in DemoMine.cpp, and refuse text that is not a number from end to end.
 */
#include "DemoScript.hpp"

#include "TextLines.hpp"

#include "FBCore/AgentSettings.hpp"
#include "FBCore/Slug.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace fb {

namespace {

using Step = MockScript::Step;

// Holds the names directive() handles, with the "@". A new directive needs an entry in both, since
// isScripted goes by this list and script by directive().
constexpr std::array<std::string_view, 12> scriptWords = {"@say",  "@ask",    "@run",   "@sleep",
                                                          "@fail", "@crash",  "@write", "@limit",
                                                          "@used", "@tokens", "@spend", "@reach"};
constexpr std::string_view demoFile = "FERN_BRIGHT_DEMO.md";

/// Removes one leading "+", which the standard conversions refuse.
std::string_view withoutPlus(std::string_view text) {
    // "+5" becomes "5", but "+-5" keeps its plus and is refused; without the sign tests it would
    // read as -5.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') text.remove_prefix(1);
    return text;
}

std::string expandedContent(std::string_view text) {
    std::string content;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A backslash followed by "n" becomes a line break, so a single script line can describe a
        // file of several lines.
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
            content += '\n';
            ++i;
        } else {
            content += text[i];
        }
    }
    return content + "\n";
}

std::optional<Step> directive(std::string_view name, std::string_view argument) {
    // An argument that is no number takes the default of its directive: "@sleep soon" gives a
    // sleep of 1, a bare "@used" gives 0.
    auto numberOr = [&](double fallback) { return MockScript::number(argument).value_or(fallback); };
    if (name == "say") return Step{Step::say{std::string(argument)}};
    if (name == "ask") return Step{Step::ask{std::string(argument)}};
    if (name == "run") return Step{Step::run{std::string(argument)}};
    if (name == "sleep") return Step{Step::sleep{numberOr(1)}};
    if (name == "fail")
        return Step{
            Step::fail{argument.empty() ? "The demo agent failed on request" : std::string(argument)}};
    if (name == "crash") return Step{Step::crash{}};
    if (name == "limit") return Step{Step::limit{numberOr(0)}};
    if (name == "used") return Step{Step::used{numberOr(0)}};
    if (name == "tokens") return Step{Step::tokens{MockScript::integer(argument).value_or(0)}};
    if (name == "spend") return Step{Step::spend{numberOr(0)}};
    // The directives below need a "=" and split at the first one, so "@write a.txt=x=1" puts "x=1"
    // into a.txt. On an empty result script passes over the line.
    auto equals = argument.find('=');
    if (equals == std::string_view::npos) return std::nullopt;
    if (name == "reach") {
        auto host = AgentConfig::host(argument.substr(0, equals));
        if (!host) return std::nullopt;
        return Step{Step::reach{*host, trimBlanks(argument.substr(equals + 1))}};
    }
    if (name == "write")
        return Step{Step::write{trimBlanks(argument.substr(0, equals)),
                                expandedContent(trimBlanks(argument.substr(equals + 1)))}};
    return std::nullopt;
}

std::vector<Step> defaultTurn(std::string_view text, std::int64_t turn) {
    auto title = Slug::title(text, 80);
    if (turn < 2)
        return {
            Step{Step::say{"I'll make one small change in this worktree so you can see the whole loop."}},
            Step{Step::plan{{"Add a demo note", "Check the worktree status", "Report back"}}},
            Step{Step::write{std::string(demoFile), "# Fern Bright demo\n\nRequest: " + title + "\n"}},
            Step{Step::ask{"git status --short"}},
            Step{Step::say{
                "Done. I added FERN_BRIGHT_DEMO.md and checked the worktree status. Nothing outside "
                "this worktree was touched."}},
        };
    // Turn 2 is the first follow-up, hence the turn - 1 in the text.
    return {
        Step{Step::say{"Following up in the same worktree."}},
        Step{Step::write{std::string(demoFile),
                         "\nFollow-up " + std::to_string(turn - 1) + ": " + title + "\n"}},
        Step{Step::say{"Added your follow-up to FERN_BRIGHT_DEMO.md."}},
    };
}

} // namespace

std::optional<double> MockScript::number(std::string_view text) {
    text = withoutPlus(text);
    double value = 0;
    // from_chars stops at the first character it cannot use, so `end` must be the end of the text:
    // "2s" is refused, not read as 2.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Values that are not finite would pause or count without bound; they read as no number.
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::int64_t> MockScript::integer(std::string_view text) {
    text = withoutPlus(text);
    std::int64_t value = 0;
    // A value beyond 64 bits gives nothing too; it is not clamped.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::vector<MockScript::Step> MockScript::script(std::string_view text, std::int64_t turn) {
    // Comes first, or "@" lines inside a Mine prompt would be taken for directives.
    if (auto mine = mineScript(text)) return std::move(*mine);
    std::vector<Step> steps;
    for (const auto& raw : textLines(text)) {
        auto line = trimBlanks(raw);
        if (!line.starts_with('@')) continue;
        // For "@sleep 2" the space is at 6, which gives the name "sleep", 5 characters from 1, and
        // the argument "2".
        auto space = line.find(' ');
        auto name =
            std::string_view(line).substr(1, space == std::string::npos ? std::string::npos : space - 1);
        auto argument =
            space == std::string::npos ? std::string() : trimBlanks(std::string_view(line).substr(space + 1));
        if (auto step = directive(name, argument)) steps.push_back(std::move(*step));
    }
    if (!steps.empty()) return steps;
    return defaultTurn(text, turn);
}

bool MockScript::isScripted(std::string_view text) {
    for (const auto& raw : textLines(text)) {
        auto line = trimBlanks(raw);
        for (auto word : scriptWords)
            if (line == word ||
                (line.starts_with(word) && line.size() > word.size() && line[word.size()] == ' '))
                return true;
    }
    return false;
}

} // namespace fb

/*
 * Answers questions about agent kinds from one constant table, and interprets "provider:model"
 * strings and access modes. Most kind functions read a single field of the row that `facts`
 * returns. `isPaid` is decided by a switch instead, and for some kinds by parsing the model
 * string. Nothing here changes state after the tables are first built.
 */
#include "Agents.hpp"

#include "Unicode.hpp"

#include <algorithm>
#include <array>

namespace fb {

namespace {

struct AgentFacts {
    std::string_view label;
    // Empty for a kind that has no command, as in the demo agent's row.
    std::optional<std::string_view> executableName;
    std::vector<std::string> efforts;
    bool isSubscription;
    bool reportsCost;
    bool countsOutput;
    bool isACP;
    std::vector<std::string> suggestedModels;
    std::vector<std::string> hosts;
};

// The row is picked by the kind's numeric value, so rows must stand in the order of the
// enumerators. Too many rows fail to compile, but a forgotten one would leave an empty row at the
// end.
const AgentFacts& facts(AgentKind kind) {
    static const std::array<AgentFacts, allCases<AgentKind>().size()> table{{
        {"Codex", "codex", {"low", "medium", "high"}, true, true, false, false, {}, {}},
        {"Claude Code", "claude", {"low", "medium", "high"}, true, true, false, false, {}, {}},
        {"R-Odez", "gcode", {"low", "medium", "high", "extra", "max"}, false, true, false, false, {}, {}},
        {"DeepSeek Harness",
         "dsh",
         {"off", "low", "high", "max"},
         false,
         false,
         true,
         true,
         {"deepseek-account/deepseek-flash", "deepseek-account/deepseek-v4-pro"},
         {"deepseek.com"}},
        {"OpenCode",
         "opencode",
         {"none", "low", "medium", "high", "xhigh", "max"},
         false,
         true,
         false,
         true,
         {},
         {"openrouter.ai", "opencode.ai", "models.dev"}},
        {"Demo agent", std::nullopt, {}, false, true, false, false, {}, {}},
    }};
    return table[static_cast<std::size_t>(kind)];
}

std::string_view trimmedBlanks(std::string_view text) {
    return unicode::trimmed(text, unicode::isBlank);
}

} // namespace

std::string_view label(AgentKind kind) {
    return facts(kind).label;
}
std::optional<std::string_view> executableName(AgentKind kind) {
    return facts(kind).executableName;
}
// The reference points into the static table, so callers may hold it without copying.
const std::vector<std::string>& efforts(AgentKind kind) {
    return facts(kind).efforts;
}
const std::vector<std::string>& suggestedModels(AgentKind kind) {
    return facts(kind).suggestedModels;
}
const std::vector<std::string>& hosts(AgentKind kind) {
    return facts(kind).hosts;
}
bool isSubscription(AgentKind kind) {
    return facts(kind).isSubscription;
}
bool reportsCost(AgentKind kind) {
    return facts(kind).reportsCost;
}
bool needsModel(AgentKind kind) {
    return facts(kind).countsOutput;
}
bool countsOutput(AgentKind kind) {
    return facts(kind).countsOutput;
}
bool isConfined(AgentKind kind) {
    return facts(kind).isACP;
}
bool isACP(AgentKind kind) {
    return facts(kind).isACP;
}

// Two kinds are never paid by the request and one always is. For opencode the model's suffix
// decides, so an empty model counts as paid. The remaining kinds go by the parsed provider:
// "openai:x" is paid, "ollama:x" is not, and text that does not parse is not.
bool isPaid(AgentKind kind, std::string_view model) {
    switch (kind) {
    case AgentKind::codex:
    case AgentKind::claude:
        return false;
    case AgentKind::dsh:
        return true;
    case AgentKind::opencode:
        return !model.ends_with(":free") && !model.ends_with("-free");
    case AgentKind::gcode:
    case AgentKind::mock:
        break;
    }
    auto choice = ModelChoice::parse(model);
    return choice && choice->isPaid();
}

const std::vector<std::string>& ModelChoice::providers() {
    static const std::vector<std::string> list{"anthropic", "openai", "gemini", "deepseek",
                                               "qwen",      "ollama", "local"};
    return list;
}

// Splits at the first colon only, so "ollama:a:8b" gives provider "ollama" and name "a:8b".
// Without a colon the whole text is the provider and the name stays empty. Blanks around the text
// and before the name are dropped, but "openai :x" is refused because the provider must match
// exactly.
std::optional<ModelChoice> ModelChoice::parse(std::string_view text) {
    text = trimmedBlanks(text);
    if (text.empty()) return std::nullopt;
    auto colon = text.find(':');
    ModelChoice choice;
    choice.provider = std::string(text.substr(0, colon));
    if (colon != std::string_view::npos) choice.name = std::string(trimmedBlanks(text.substr(colon + 1)));
    const auto& known = providers();
    if (std::find(known.begin(), known.end(), choice.provider) == known.end()) return std::nullopt;
    return choice;
}

// "local:/models/abc/" gives "abc", and a bare "local" gives "Local model". For other providers,
// "openai" alone gives the provider itself.
std::string ModelChoice::label(std::string_view model) {
    auto choice = parse(model);
    if (!choice) return std::string(model);
    if (choice->isLocal()) {
        std::string folder = lastPathComponent(choice->name);
        return folder.empty() ? "Local model" : folder;
    }
    return choice->name.empty() ? choice->provider : choice->name;
}

std::string lastPathComponent(std::string_view path) {
    // Trailing slashes go first, so "/x/y/" yields "y"; a path of slashes alone becomes empty.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string_view label(AccessMode mode) {
    switch (mode) {
    case AccessMode::supervised:
        return "Supervised";
    case AccessMode::askAlways:
        return "Ask every time";
    case AccessMode::readOnly:
        return "Read only";
    }
    // Reached only by a value that is none of the enumerators.
    return {};
}

std::string_view explanation(AccessMode mode) {
    switch (mode) {
    case AccessMode::supervised:
        return "Edits inside its worktree; asks before anything beyond it.";
    case AccessMode::askAlways:
        return "Asks before every command and every edit.";
    case AccessMode::readOnly:
        return "Reads and plans only. Cannot change files.";
    }
    return {};
}

} // namespace fb

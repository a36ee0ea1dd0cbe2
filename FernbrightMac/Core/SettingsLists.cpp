/*
 * Turns the text of the list fields into vectors and back. The three parsers share one splitter
 * that drops empty pieces; models and hosts also trim each piece, and hosts alone drops repeats.
 * tidyHosts works on the settings themselves instead of on text.
 */
#include "SettingsLists.hpp"

#include <algorithm>

#include "FBCore/Text.hpp"

namespace fb::SettingsLists {

namespace {

/// The non-empty pieces between any of the separators.
std::vector<std::string> pieces(std::string_view text, std::string_view separators) {
    std::vector<std::string> out;
    std::size_t start = 0;
    // Each round starts just past the last separator: "a  b" gives "a", start 2 meets the second
    // space and adds nothing, start 3 gives "b", and start 5 ends the loop.
    while (start <= text.size()) {
        auto end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) end = text.size();
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

std::vector<std::string> trimmedPieces(std::string_view text, std::string_view separators) {
    std::vector<std::string> out;
    for (const auto& piece : pieces(text, separators)) {
        auto first = piece.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        out.push_back(piece.substr(first, piece.find_last_not_of(" \t") - first + 1));
    }
    return out;
}

// Searching the kept entries, rather than sorting, preserves the order in which they were typed.
void dropRepeats(std::vector<std::string>& entries) {
    std::vector<std::string> kept;
    for (auto& entry : entries)
        if (std::find(kept.begin(), kept.end(), entry) == kept.end()) kept.push_back(std::move(entry));
    entries = std::move(kept);
}

} // namespace

std::string argumentsText(const std::vector<std::string>& arguments) {
    return joined(arguments, " ");
}

std::vector<std::string> arguments(std::string_view text) {
    return pieces(text, " ");
}

std::string listText(const std::vector<std::string>& entries) {
    return joined(entries, ", ");
}

std::vector<std::string> models(std::string_view text) {
    return trimmedPieces(text, ",\n");
}

std::vector<std::string> hosts(std::string_view text) {
    auto entries = trimmedPieces(text, ",\n ");
    // The comparison is exact, so "Host" and "host" both stay here.
    dropRepeats(entries);
    return entries;
}

void tidyHosts(HostSettings& settings) {
    // The engine's own normalising changes nothing else of the agents' settings.
    settings.agents = settings.normalized().agents;
}

} // namespace fb::SettingsLists

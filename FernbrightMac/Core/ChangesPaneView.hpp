#pragma once
// The Changes pane: the diff of the inspected task file by file, or why there is none. Only the rows the
// pane asks for are made, so a long diff costs what its shown rows cost.

#include "AppModel.hpp"
#include "ViewText.hpp"

#include <string>
#include <vector>

namespace fb {

/// The tallest a file's patch box grows.
inline constexpr double changesPatchHeight = 420;

struct ChangesSummary {
    std::string count;
    std::string additions, deletions;
    /// "1 mode change", "%@ mode changes", or "" when no mode changed.
    std::string modes;
    std::string origin;
    /// "lines not counted" (the totals then empty), "1 file not counted", ... where git did not count every
    /// file; "" where it counted them all.
    std::string leftOut{};
    bool operator==(const ChangesSummary&) const = default;
};

struct ChangeRow {
    enum class Body : std::uint8_t { binary, patch, tooLarge, noText };
    /// The file's identity in the list.
    std::string key;
    /// The path, or the old path, " → " and the new one.
    std::string path;
    std::string status;
    Ink statusInk = Ink::secondary;
    std::string additions, deletions;
    /// What merging brings besides lines: "Mode 100755 → 100644", a link's target, or "".
    std::string mode;
    Body body = Body::noText;
    /// The sentence shown for every body but a patch.
    std::string sentence;
    /// Under a cut patch: "Cut off. Open the worktree for the rest.".
    std::string cutOff;
    /// The patch text, for a `patch` body.
    std::string patch;
    bool operator==(const ChangeRow&) const = default;
};

struct ChangesPaneView {
    enum class Shows : std::uint8_t { files, sentence, emptyState };
    Shows shows = Shows::emptyState;
    /// The empty state's title and its description; `sentence` shows the description alone.
    std::string title, description;
    std::string symbol = "doc.text.magnifyingglass";
    ChangesSummary summary;
    /// How many files the diff holds.
    std::size_t files = 0;
    /// The rows of the first files, as many as were asked for.
    std::vector<ChangeRow> rows;
    bool operator==(const ChangesPaneView&) const = default;
};

/// The pane with the rows of the diff's first `rows` files.
ChangesPaneView changesView(const AppModel& model, const TaskRecord& task, bool embedded, std::size_t rows,
                            Localizer& localizer = Localizer::shared());
ChangeRow changeRow(const FileDiff& file, Localizer& localizer = Localizer::shared());

} // namespace fb

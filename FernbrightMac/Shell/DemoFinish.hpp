#pragma once
// The walk's end: the demo work stopped and the engine shut down, the demo folder removed, the window and
// the view mode as they were, and the list of texts the chosen language still lacks.

#include "DemoWorkspace.hpp"

#include <QRect>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fb::Demo {

/// What the walk changes and puts back at its end.
struct Saved {
    std::optional<QRect> frame;
    ViewMode mode = ViewMode::simple;
};

/// The main window's frame and the view mode as they are now.
Saved saveState(const AppModel& model);

/// Removes the folder and what it holds when it is still the one this run made; what is inside is removed
/// through descriptors, so a link is removed and never followed. False when it was not (all) removed.
bool removeFolder(const MadeFolder& folder);

/// The list's text: one text a line in the given order, each line feed inside a text written as backslash
/// and n, every line ended by a line feed (no texts: a single line feed).
std::string missingList(const std::vector<std::string>& texts);

/// "missing-strings-ja.txt" or "missing-strings-ko.txt"; none for English.
std::optional<std::string> missingListName(AppLanguage language);

/// Stops the demo work, shuts the engine inside the app down, removes the demo folder, puts the window
/// frame and the view mode back and, in Japanese or Korean, writes the list of untranslated texts into the
/// screenshot folder. Failures are ignored.
asio::awaitable<void> finish(AppModel& model, const Workspace& workspace, const std::filesystem::path& folder,
                             const Saved& saved);

} // namespace fb::Demo

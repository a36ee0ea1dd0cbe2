#pragma once
// What the screenshot mode's walk stands on: one view drawn alone into a picture of a fixed size, the
// main window saved as a picture, a wait on the model's clock that never blocks the main thread, and Git
// for the demo repository. None of them reports a failure: a picture that cannot be made is not written.

#include "FernbrightMac/Core/AppModel.hpp"

#include <QSize>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

class QWidget;

namespace fb::Demo {

/// Checks `until`, then again every 0.1 s on the model's clock, until it holds or `seconds` have passed;
/// the caller cannot tell which.
asio::awaitable<void> wait(AppModel& model, double seconds, std::function<bool()> until);

/// Builds the view once a borderless top-level window of `size` (far off screen, not activated) stands
/// in the light or dark palette, draws it 0.7 s later, once its layout has settled (nothing in it moved
/// over a tenth of a second), and writes folder/name.png. The view sits at the top
/// over the window background at its own height, and a page that expands fills the picture. The picture
/// grows where the view needs more, scroll areas inside it included, so that it always shows the whole
/// view; the app's own appearance comes back afterwards.
asio::awaitable<void> render(AppModel& model, const std::string& name, QSize size,
                             const std::filesystem::path& folder, bool dark, std::function<QWidget*()> build);

/// After 0.9 s, once the main window's size and layout have settled, writes it to folder/name.png;
/// without a main window, nothing.
asio::awaitable<void> save(AppModel& model, const std::string& name, const std::filesystem::path& folder);

/// One window shot: the mode, the inspector's tab, whether it shows, and the selected task (none: the
/// composer), then one sync; with the inspector shown, the task's diff is asked for and waited on for up
/// to 4 s; then the window is saved.
asio::awaitable<void> shot(AppModel& model, const std::string& name, const std::filesystem::path& folder,
                           ViewMode mode, std::optional<UUID> select, bool inspector,
                           InspectorTab tab = InspectorTab::changes);

/// One Mine group shot: the mode, whether the inspector shows (on its Changes tab), the member task to
/// select, else the group itself, then as a window shot.
asio::awaitable<void> mineShot(AppModel& model, const std::string& name, const std::filesystem::path& folder,
                               ViewMode mode, bool inspector, std::optional<UUID> member,
                               std::optional<UUID> group);

/// The main window: the first top-level widget whose object name holds "main", else the first titled
/// "Fern Bright"; none when neither is there.
QWidget* mainWindow();

/// Runs git in `folder` as the demo committer, unsigned, for at most 120 s; every failure is ignored.
void git(const std::vector<std::string>& arguments, const std::filesystem::path& folder);

} // namespace fb::Demo

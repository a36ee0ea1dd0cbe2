#pragma once
// The Host pane: where tasks run and the switch between the app and the background service, the
// worktree folder and branch prefix (sent on Return, a chosen folder or the pane's disappearance), a few
// facts about the engine, and the privacy note.

#include "Desktop.hpp"
#include "FolderChooser.hpp"
#include "SettingsDraft.hpp"
#include "SettingsProjects.hpp"
#include "SettingsRows.hpp"

#include <memory>
#include <optional>
#include <string>

namespace fb {

/// What the button under "Where tasks run" does, through the app model.
enum class ServiceAction : std::uint8_t { useService, disableService, enableService };

struct WhereTasksRun {
    std::string symbol;
    std::string text;
    /// How the service in use runs: as a systemd unit, or started outside systemd.
    std::optional<std::string> note;
    struct Button {
        std::string title;
        ServiceAction action;
        /// Asked first: turning the service off stops the tasks it runs, as quitting with it inside the app
        /// does.
        std::optional<RemovalView> ask;
        bool operator==(const Button&) const = default;
    };
    std::optional<Button> button;
    bool operator==(const WhereTasksRun&) const = default;
};

struct HostDetails {
    std::string version;
    /// Its first 8 characters.
    std::string hostID;
    /// The data folder with the home folder as "~"; the button opens it.
    std::string data;
    bool operator==(const HostDetails&) const = default;
};

struct HostView {
    WhereTasksRun where;
    TextRow folder;
    TextRow branchPrefix;
    /// Why the folder and the branch prefix are off; none while they can be sent.
    std::optional<std::string> why;
    /// Absent before the first sync.
    std::optional<HostDetails> details;
    bool operator==(const HostView&) const = default;
};

class HostTabSettings {
public:
    explicit HostTabSettings(AppModel& model);

    SettingsDraft draft;

    /// Typing changes the draft only.
    void setFolder(std::string folder);
    void setBranchPrefix(std::string prefix);
    /// Return in either field, and the pane's disappearance.
    void submit() { draft.commit(); }
    void disappear() { draft.commit(); }
    /// Lets the user choose the worktree folder, then uses it.
    void chooseFolder(FolderChooser& chooser, Localizer& localizer = Localizer::shared());
    /// The folder becomes the worktree folder and is sent at once.
    void useFolder(const std::string& folder);
    /// Starts the model's operation; the pane redraws from the model.
    void perform(ServiceAction action);
    /// The file manager at the engine's data folder.
    void openData(Desktop& desktop) const;

    HostView view(const std::string& home, Localizer& localizer = Localizer::shared()) const;

private:
    std::shared_ptr<HostTabSettings*> alive;
};

/// Which row "Where tasks run" shows, from the model's engine, link and ability to use the service.
WhereTasksRun whereTasksRun(const AppModel& model, Localizer& localizer = Localizer::shared());

} // namespace fb

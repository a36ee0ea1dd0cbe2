#pragma once
// The Expert action bar: every command on a task as a chip in the rows Run, Open and Manage, each chip
// with the condition that disables it.

#include "AppModel.hpp"
#include "Desktop.hpp"

#include <string>
#include <vector>

namespace fb {

struct ActionChip {
    enum class Action : std::uint8_t {
        stop,
        resume,
        retry,
        switchBack,
        verify,
        accept,
        showFolder,
        terminal,
        editor,
        copyBranch,
        copyPath,
        copyID,
        pin,
        rename,
        archive,
        remove
    };
    Action action = Action::copyID;
    /// The chip's identity in its row: the action, and the editor's name for an editor chip.
    std::string key;
    std::string title;
    std::string symbol;
    bool enabled = true;
    /// Plain text; empty for none.
    std::string help;
    /// The editor's program, for `editor`.
    std::string program;
    bool operator==(const ActionChip&) const = default;
};

struct ActionRow {
    std::string title;
    std::vector<ActionChip> chips;
    bool operator==(const ActionRow&) const = default;
};

/// The rows Run, Open and Manage, always all three.
std::vector<ActionRow> actionBar(const AppModel& model, const TaskRecord& task,
                                 const std::vector<Editor>& editors,
                                 Localizer& localizer = Localizer::shared());
/// Carries out the chip's action for the task the bar was built from.
void perform(const ActionChip& chip, const TaskRecord& task, AppModel& model, Desktop& desktop);

} // namespace fb

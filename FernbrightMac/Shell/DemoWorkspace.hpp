#pragma once
// The screenshot walk's opening: a throwaway repository in a demo folder of this run's own, the engine's
// settings for the demo, the project with its check command, and four tasks on the demo agent, waited
// for until they stand where the shots need them. Everything goes through the model's commands.

#include "FernbrightMac/Core/AppModel.hpp"

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace fb::Demo {

/// A folder this run made: its place, and what the file system knows it by, so that the clean-up never
/// takes another folder (or a link) put in its place for it.
struct MadeFolder {
    std::filesystem::path path;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
};

/// What the later shots and the clean-up need of the opening.
struct Workspace {
    /// Made by this run alone; the clean-up removes exactly this folder.
    MadeFolder folder;
    std::filesystem::path repository;
    UUID project;
    std::optional<UUID> exportTask, tidyTask, renameTask;
    /// The settings sent for the demo; later shots send changed copies and finally this again.
    HostSettings settings;
};

/// A file's lines as one "@write" line holds them: each line break written as backslash and n.
std::string fileLines(std::initializer_list<std::string_view> lines);
/// Script lines joined by line feeds, none after the last.
std::string script(std::initializer_list<std::string> lines);
/// Sends the command that creates a record and gives the record's id, when the engine made one.
asio::awaitable<std::optional<UUID>> created(AppModel& model, CommandOp op);
/// Whether the model holds the task in that state.
bool stands(const AppModel& model, const std::optional<UUID>& task, TaskState::Value state);

/// Where demo folders go: beside the data folder given on the command line, else beside the screenshot
/// folder.
std::filesystem::path demoParent(const LaunchOptions& options, const std::filesystem::path& shots);

/// Makes "demo-" and six characters of a new id in `parent`, with an exclusive create so that an existing
/// folder or link is never taken over. None when no such folder could be made.
std::optional<MadeFolder> makeDemoFolder(const std::filesystem::path& parent);

/// The engine's settings with the demo's changes: three tasks at once, worktrees in the demo folder, the
/// demo agent by default with a budget of 5.0, and R-Odez's demo configuration.
HostSettings demoSettings(HostSettings settings, const std::filesystem::path& folder);

/// A task of the demo agent in the project, every other field empty.
NewTask demoTask(const UUID& project, std::string title, std::string prompt);

/// The demo agent's scripts of the export, rename and migrate tasks.
std::string exportScript();
std::string renameScript();
std::string migrateScript();

/// Runs the opening. None when the engine takes no project: the walk then ends there.
asio::awaitable<std::optional<Workspace>> setUp(AppModel& model, const std::filesystem::path& shots);

} // namespace fb::Demo

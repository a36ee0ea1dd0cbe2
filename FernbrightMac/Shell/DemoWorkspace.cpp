/*
 * Builds the small world that the pictures show. setUp waits for the engine, makes a demo folder
 * with a committed repository, sends the demo settings, adds the project and creates four tasks
 * whose prompts steer the demo agent into different states. The ids, settings and folder identity
 * it gathers in Workspace are what the shots and the clean-up work from. When it gives none, it
 * has already undone what it made, because capture then never reaches finish.
 */
#include "DemoWorkspace.hpp"

#include "Demo.hpp"
#include "DemoFinish.hpp"

#include "FernbrightMac/Core/Paths.hpp"

#include "FBCore/Files.hpp"
#include "FBCore/HostError.hpp"

#include <sys/stat.h>

#include <cerrno>

namespace fb::Demo {

namespace fs = std::filesystem;

NewTask demoTask(const UUID& project, std::string title, std::string prompt) {
    NewTask task;
    task.projectID = project;
    task.title = std::move(title);
    task.prompt = std::move(prompt);
    task.agent = AgentKind::mock;
    return task;
}

// The break is two characters, a backslash and an n, because script separates its commands with
// real line feeds and a real one would cut the "@write" line short. The lines "a", "" and "b"
// become a\n\nb.
std::string fileLines(std::initializer_list<std::string_view> lines) {
    std::string text;
    for (auto line : lines) {
        if (!text.empty()) text += "\\n";
        text += line;
    }
    return text;
}

std::string script(std::initializer_list<std::string> lines) {
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

// Gives none both when the command brings no receipt and when the receipt names no entity.
asio::awaitable<std::optional<UUID>> created(AppModel& model, CommandOp op) {
    auto receipt = co_await model.perform(std::move(op));
    co_return receipt ? receipt->entity : std::nullopt;
}

// An empty id or a task the model does not hold yet counts as not there, so a wait on this simply
// goes on.
bool stands(const AppModel& model, const std::optional<UUID>& task, TaskState::Value state) {
    if (!task) return false;
    auto found = model.tasks->find(*task);
    return found != model.tasks->end() && found->second.state == state;
}

fs::path demoParent(const LaunchOptions& options, const fs::path& shots) {
    // With the data folder /tmp/run/data the demo folder goes into /tmp/run; the screenshot folder
    // counts only when no data folder was given.
    return (options.data ? *options.data : shots).parent_path();
}

std::optional<MadeFolder> makeDemoFolder(const fs::path& parent) {
    std::error_code ignored;
    // An error here needs no handling of its own: if the parent is missing, mkdir below fails and
    // the function gives none.
    fs::create_directories(parent, ignored);
    for (int attempt = 0; attempt < 5; ++attempt) {
        auto folder = parent / ("demo-" + UUID::random().string().substr(0, 6));
        // mkdir fails with EEXIST on anything already at that path, a link included, and only then
        // is another name tried, five in all. Mode 0700 keeps other users out.
        if (::mkdir(folder.c_str(), 0700) != 0) {
            if (errno != EEXIST) return std::nullopt;
            continue;
        }
        struct stat made {};
        // lstat does not follow a link, so the numbers recorded belong to what stands at the path
        // itself. removeFolder compares them before it deletes anything.
        if (::lstat(folder.c_str(), &made) != 0 || !S_ISDIR(made.st_mode)) return std::nullopt;
        return MadeFolder{folder, made.st_dev, made.st_ino};
    }
    return std::nullopt;
}

HostSettings demoSettings(HostSettings settings, const fs::path& folder) {
    settings.maxActive = 3;
    // Worktrees inside the demo folder go away together with it.
    settings.worktreeRoot = (folder / "worktrees").string();
    settings.defaultAgent = AgentKind::mock;
    settings.defaultBudget = 5.0;
    AgentConfig rodez;
    rodez.model = "local";
    rodez.effort = "medium";
    rodez.localModel = "~/Models/Qwen3.8-27B-MLX-4bit";
    rodez.models = {"anthropic:claude-haiku-5-5", "openai:gpt-6.1-terra"};
    // Replaces the whole entry, so nothing of an earlier configuration for this key remains;
    // settings not named here keep the engine's values.
    settings.agents["gcode"] = rodez;
    return settings;
}

// Runs to its end without a pause, which lets setUp wait for the task to be ready for review. It
// adds one file and rewrites the committed Settings.swift, so the review has both a new and a
// changed file.
std::string exportScript() {
    return script({
        "@say I'll add a first test for the CSV export and wire it into the test target.",
        "@write Tests/ExportTests.swift = " +
            fileLines({"import XCTest", "", "final class ExportTests: XCTestCase {",
                       "    func testExportsHeaderRow() {",
                       "        XCTAssertEqual(export([]).first, \"title,body\")", "    }", "}"}),
        "@write Sources/Settings.swift = " +
            fileLines({"struct Settings {", "    var compact = false", "    var exportsHeader = true", "}"}),
        "@run ls Sources Tests",
        "@say Added `Tests/ExportTests.swift` and an `exportsHeader` setting. The export itself is "
        "untouched.",
    });
}

std::string renameScript() {
    return script({
        "@say Renaming CacheStore to NoteCache across the module.",
        "@write Sources/NoteCache.swift = " +
            fileLines({"struct NoteCache {", "    var entries: [String: String] = [:]", "}"}),
        "@run grep -rn Cache Sources",
        "@sleep 900",
    });
}

// Writes one file and then fails, which puts a task with an error message beside the others.
std::string migrateScript() {
    return script({
        "@write Sources/Config.swift = struct Config {}",
        "@fail The agent stopped: it could not find the legacy config format it was asked to migrate.",
    });
}

asio::awaitable<std::optional<Workspace>> setUp(AppModel& model, const fs::path& shots) {
    // Every awaited call takes named values: g++ 12 destroys a temporary inside a co_await expression twice.
    std::function<bool()> answered = [&] {
        return model.link->is<Link::ready>() || model.link->is<Link::failed>();
    };
    // If neither state comes in time the walk still goes on; an engine that does not answer then
    // shows itself by creating no project.
    co_await wait(model, 20, answered);
    // An engine that could not start (another Host holds the data folder) gets no demo folder made.
    if (model.link->is<Link::failed>()) co_return std::nullopt;
    auto folder = makeDemoFolder(demoParent(model.options, shots));
    if (!folder) co_return std::nullopt;
    // The screens show the demo folder as "~", so that the pictures carry no path of this machine; the
    // engine works on the real one.
    showAsHome(folder->path.string());
    Workspace workspace;
    workspace.folder = *folder;
    workspace.repository = folder->path / "notes-app";
    try {
        writeAtomically(workspace.repository / "README.md", "# Notes\n");
        writeAtomically(workspace.repository / "Sources" / "Settings.swift",
                        "struct Settings {\n    var compact = false\n}\n");
    } catch (const HostError&) {
        // The project then stands on whatever was written.
    }
    // Both files are committed before any task exists, so the tasks' changes stand out against a
    // known first commit.
    git({"init", "-q", "-b", "main"}, workspace.repository);
    git({"add", "-A"}, workspace.repository);
    git({"commit", "-q", "-m", "Initial commit"}, workspace.repository);

    // Kept in the workspace because later shots change copies of it and send this one again. It is
    // sent before the project and tasks are created, so that they start under the demo's worktree
    // folder and default agent.
    workspace.settings = demoSettings(model.settings(), workspace.folder.path);
    CommandOp settings{CommandOp::updateSettings{workspace.settings}};
    co_await model.perform(std::move(settings));
    CommandOp add{CommandOp::addProject{workspace.repository.string()}};
    auto project = co_await created(model, std::move(add));
    if (!project) {
        // finish does not run after a failed opening, so the "~" display and the folder are undone
        // here.
        showAsHome({});
        removeFolder(*folder);
        co_return std::nullopt;
    }
    workspace.project = *project;
    // Brings the new project into the model, where the lookup below needs it; if it is not found,
    // the project just goes without a check command.
    co_await model.poll();
    if (auto record = model.project(*project)) {
        record->testCommand = "test -d Sources";
        CommandOp update{CommandOp::updateProject{*record}};
        co_await model.perform(std::move(update));
    }

    CommandOp exportTask{CommandOp::createTask{demoTask(*project, "Add export tests", exportScript())}};
    workspace.exportTask = co_await created(model, std::move(exportTask));
    // Captures by reference, so each check sees the model as it is then. The export task gets this
    // wait to itself before the other tasks are created.
    std::function<bool()> reviewed = [&] {
        return stands(model, workspace.exportTask, TaskState::reviewReady);
    };
    co_await wait(model, 20, reviewed);
    // Unlike the other three, this prompt is plain text without "@" commands; the wait below
    // expects the task to stop for an approval.
    CommandOp tidyTask{CommandOp::createTask{demoTask(
        *project, "Tidy the settings layout", "Make the settings page compact and add the matching tests.")}};
    workspace.tidyTask = co_await created(model, std::move(tidyTask));
    CommandOp renameTask{
        CommandOp::createTask{demoTask(*project, "Rename the cache module", renameScript())}};
    workspace.renameTask = co_await created(model, std::move(renameTask));
    CommandOp migrateTask{
        CommandOp::createTask{demoTask(*project, "Migrate the old config reader", migrateScript())}};
    // The id is dropped because no later step selects this task or waits for it.
    co_await created(model, std::move(migrateTask));
    std::function<bool()> under = [&] {
        return stands(model, workspace.tidyTask, TaskState::waitingApproval) &&
               stands(model, workspace.renameTask, TaskState::running);
    };
    // Whether the wait succeeded is not checked: the workspace is returned either way and the
    // shots show the tasks as they then stand.
    co_await wait(model, 20, under);
    co_return workspace;
}

} // namespace fb::Demo

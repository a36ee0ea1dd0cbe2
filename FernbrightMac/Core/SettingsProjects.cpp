/*
 * Keeps an editable copy of each project's two commands and reconciles it with the model. appear
 * builds the sections and follow brings them up to date; typing touches a section alone, and
 * commit sends a whole updated project and waits for the receipt. Changes are announced through
 * the changed callback, after which view gives the new state. The removal question holds its own
 * copy of the project, apart from the sections.
 */
#include "SettingsProjects.hpp"

#include "LastKnown.hpp"
#include "Paths.hpp"

#include <set>

namespace fb {

ProjectSettings::ProjectSettings(AppModel& model)
    : model_(model), alive(std::make_shared<ProjectSettings*>(this)) {}

void ProjectSettings::fill(const Project& project) {
    // Overwrites a section that is already there, unsent edits included, and leaves it unedited.
    sections_[project.id] = Section{project, project.testCommand, project.setupCommand};
}

void ProjectSettings::notify(bool refilled) {
    if (changed) changed(refilled);
}

void ProjectSettings::appear() {
    sections_.clear();
    for (const auto& project : model_.projects()) {
        fill(project);
        model_.spawn(model_.loadRepo(project.id));
    }
    notify(true);
}

bool ProjectSettings::follow() {
    std::set<UUID> listed;
    bool any = false;
    const bool cutOff = cutOffReason(model_).has_value();
    for (const auto& project : model_.projects()) {
        listed.insert(project.id);
        auto known = sections_.find(project.id);
        // A section is left alone when its project is unchanged, unless it holds edits while cut
        // off. The comparison is with the project as last taken and not with the fields, so typing
        // alone causes no refill.
        if (known != sections_.end() && known->second.project == project &&
            !(cutOff && known->second.edited()))
            continue;
        // A project that already has a section had its load started when that section was made.
        if (known == sections_.end()) model_.spawn(model_.loadRepo(project.id));
        fill(project);
        any = true;
    }
    // The bitwise form makes the erasure run even when a refill has already set the flag; a
    // short-circuiting || would skip it and leave removed projects behind.
    any |= std::erase_if(sections_, [&](const auto& entry) { return !listed.contains(entry.first); }) > 0;
    if (any) notify(true);
    return any;
}

void ProjectSettings::disappear() {
    // commit passes over unedited sections, so closing the pane without typing sends nothing.
    for (const auto& [id, section] : sections_)
        commit(id);
}

void ProjectSettings::setCheck(const UUID& project, std::string text) {
    if (cutOffReason(model_)) return;
    if (auto found = sections_.find(project); found != sections_.end()) {
        found->second.check = std::move(text);
        notify();
    }
}

void ProjectSettings::setSetup(const UUID& project, std::string text) {
    if (cutOffReason(model_)) return;
    if (auto found = sections_.find(project); found != sections_.end()) {
        found->second.setup = std::move(text);
        notify();
    }
}

void ProjectSettings::commit(const UUID& project) {
    auto found = sections_.find(project);
    if (found == sections_.end()) return;
    const auto& section = found->second;
    if (!section.edited()) return;
    // Starting from the project as last taken sends its other fields back unchanged.
    Project update = section.project;
    update.testCommand = section.check;
    update.setupCommand = section.setup;
    // The lambda captures nothing and takes what it needs as parameters: those live in the
    // coroutine's frame, while captures would be gone with the temporary lambda by the time the
    // wait ends.
    model_.spawnSend(
        [](AppModel& model, std::weak_ptr<ProjectSettings*> pane, Project sent) -> asio::awaitable<void> {
            // Built before the await: g++ 12 destroys a braced temporary inside a co_await twice.
            CommandOp op{CommandOp::updateProject{sent}};
            auto receipt = co_await model.perform(std::move(op));
            // The pane may have gone during the wait. A failed or refused send also stops here,
            // which leaves the edits in the fields to be sent again.
            auto self = pane.lock();
            if (!self || !receipt || !receipt->ok) co_return;
            auto& sections = (*self)->sections_;
            // Looked up afresh, since follow or appear may have removed or replaced the section
            // during the wait.
            auto found = sections.find(sent.id);
            auto stored = model.project(sent.id);
            if (found == sections.end() || !stored) co_return;
            const auto& section = found->second;
            // Text typed during the wait must not be lost: if "make test" was sent and the field
            // now reads "make tests", nothing is refilled and the section stays edited.
            if (section.check == sent.testCommand && section.setup == sent.setupCommand) {
                (*self)->fill(*stored);
                (*self)->notify(true);
            }
        }(model_, alive, std::move(update)));
}

void ProjectSettings::askRemoval(const UUID& project) {
    auto found = sections_.find(project);
    if (found == sections_.end()) return;
    // A copy, so the question keeps its name and ID even if the section disappears while it is
    // open.
    removing_ = found->second.project;
    notify();
}

void ProjectSettings::confirmRemoval() {
    if (!removing_) return;
    // The command takes the ID first, because dismissRemoval clears the project it comes from.
    model_.run(CommandOp{CommandOp::removeProject{removing_->id}});
    dismissRemoval();
}

void ProjectSettings::dismissRemoval() {
    if (!removing_) return;
    removing_.reset();
    notify();
}

ProjectsView ProjectSettings::view(const std::string& home, Localizer& localizer) const {
    ProjectsView view;
    if (model_.projects().empty()) view.empty = localizer.tr(Loc("No repositories yet."));
    for (const auto& project : model_.projects()) {
        auto found = sections_.find(project.id);
        // The model can list a project before follow has given it a section; until then it is left
        // out.
        if (found == sections_.end()) continue;
        const auto& section = found->second;
        // Used in the prompt when the repository's facts are not there yet or suggest no check. It
        // is an example only and is not written into the field.
        std::string suggestion = "make test";
        if (auto repo = model_.repos().find(project.id);
            repo != model_.repos().end() && !repo->second.suggestedCheck.empty())
            suggestion = repo->second.suggestedCheck;
        view.projects.push_back({
            project.id,
            project.name,
            homeForm(project.path, home),
            {localizer.tr(Loc("Check command")), section.check, localizer.tr(Loc("e.g. %@", suggestion))},
            {localizer.tr(Loc("Setup command")), section.setup,
             localizer.tr(Loc("Optional, e.g. npm install"))},
        });
    }
    if (removing_)
        view.removal = RemovalView{
            localizer.tr(Loc("Remove “%@” from Fern Bright?", removing_->name)),
            localizer.tr(Loc("The repository, its worktrees and its branches stay on disk.")),
            localizer.tr(Loc("Remove Project and Its Task History")), localizer.tr(Loc("Cancel"))};
    if (auto why = cutOffReason(model_)) view.why = localizer.tr(*why);
    return view;
}

} // namespace fb

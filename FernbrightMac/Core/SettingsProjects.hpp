#pragma once
// The Projects pane: one section per project with its check and setup commands, each section's own two
// fields sent together when they differ from the project; the removal and its confirmation.

#include "AppModel.hpp"
#include "SettingsRows.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace fb {

struct ProjectSectionView {
    UUID id;
    std::string header;
    /// The repository folder, with the home folder as "~".
    std::string path;
    TextRow check;
    TextRow setup;
    bool operator==(const ProjectSectionView&) const = default;
};

/// The question asked before a project is removed.
struct RemovalView {
    std::string title;
    std::string message;
    std::string remove;
    std::string cancel;
    bool operator==(const RemovalView&) const = default;
};

struct ProjectsView {
    /// Shown alone while there is no project.
    std::optional<std::string> empty;
    std::vector<ProjectSectionView> projects;
    std::optional<RemovalView> removal;
    /// Why the fields, the removals and adding a repository are off; none while they can be sent.
    std::optional<std::string> why;
    bool operator==(const ProjectsView&) const = default;
};

class ProjectSettings {
public:
    explicit ProjectSettings(AppModel& model);
    ProjectSettings(const ProjectSettings&) = delete;
    ProjectSettings& operator=(const ProjectSettings&) = delete;

    /// Called after every change of the fields or of the removal question; `refilled` when fields were
    /// filled from the model rather than typed, so that they show it even while the user types in them.
    std::function<void(bool refilled)> changed;

    /// The pane appeared: each section fills its fields from its project and loads its repository's facts.
    void appear();
    /// The model's projects changed: a changed project refills its section's fields, dropping edits; a new
    /// one gets a section; a removed one loses its section, whose edits have nowhere to go. Cut off from
    /// the service, every section drops its edits: they could only be sent once it wakes. Whether any
    /// section changed (and `changed` was called).
    bool follow();
    /// Every section sends its pending edits.
    void disappear();

    /// Typing changes the section's field; never while cut off from the service.
    void setCheck(const UUID& project, std::string text);
    void setSetup(const UUID& project, std::string text);
    /// Return in either field: sends both commands when either differs from the project's. Once the engine
    /// has taken them, untouched fields show what it stored, even when that is what the project held.
    void commit(const UUID& project);

    /// "Remove…": asks first.
    void askRemoval(const UUID& project);
    void confirmRemoval();
    /// Cancel, or the question dismissed.
    void dismissRemoval();

    ProjectsView view(const std::string& home, Localizer& localizer = Localizer::shared()) const;

private:
    struct Section {
        /// The project as the section last took it from the model.
        Project project;
        std::string check, setup;
        bool edited() const { return check != project.testCommand || setup != project.setupCommand; }
    };
    void fill(const Project& project);
    void notify(bool refilled = false);

    AppModel& model_;
    std::map<UUID, Section> sections_;
    std::optional<Project> removing_;
    /// Held weakly by a commit waiting for its answer.
    std::shared_ptr<ProjectSettings*> alive;
};

} // namespace fb

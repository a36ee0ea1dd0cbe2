// Adding, editing and removing projects.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/Unicode.hpp"
#include "FBGit/GitRepository.hpp"

#include <algorithm>

namespace fb {

namespace {

/// The characters a project's name keeps: as many as a task's title, since it is shown beside them.
constexpr std::size_t nameLimit = 120;

} // namespace

// Returns the id of the project already standing for this repository, or of a new one with empty
// commands. Git::inspect runs before anything is stored, so a folder it throws on leaves no
// project behind.
asio::awaitable<UUID> Engine::addProject(std::string path) {
    std::string folder = expand(std::string(unicode::trimmed(path, unicode::isBlankOrNewline)));
    // Normalising keeps a trailing slash: "/src/./app/" becomes "/src/app/" and then loses its
    // last character, while "/" alone is left whole by the size test.
    folder = std::filesystem::path(folder).lexically_normal().string();
    if (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    // The closure refers to the frame's locals: g++ 12 mishandles closures with owned strings passed into
    // a coroutine by value. The frame outlives the queued work.
    RepoStatus status = co_await git.run([&folder] { return Git::inspect(folder); });
    // Matched on the root git reports, not on the path as typed. The search comes after the await
    // and nothing suspends between it and the commit, so two overlapping adds of one repository do
    // not both insert it.
    auto existing = std::find_if(projects.begin(), projects.end(),
                                 [&](const auto& entry) { return entry.second.path == status.root; });
    if (existing != projects.end()) co_return existing->first;
    std::string name(
        unicode::firstCharacters(std::filesystem::path(status.root).filename().string(), nameLimit));
    auto project = Project::make(UUID::random(), name, status.root, "", "", now());
    UUID id = project.id;
    commit(std::move(project));
    co_return id;
}

// Takes only the name and the two commands from the payload; everything else, the path included,
// stays as stored. A blank name keeps the old one, but a blank command clears it.
UUID Engine::updateProject(const Project& payload) {
    auto found = projects.find(payload.id);
    if (found == projects.end()) throw HostError("That project no longer exists");
    Project project = found->second;
    std::string_view name = unicode::trimmed(payload.name, unicode::isBlankOrNewline);
    if (!name.empty()) project.name = std::string(unicode::firstCharacters(name, nameLimit));
    project.testCommand = std::string(unicode::trimmed(payload.testCommand, unicode::isBlankOrNewline));
    project.setupCommand = std::string(unicode::trimmed(payload.setupCommand, unicode::isBlankOrNewline));
    commit(std::move(project));
    return payload.id;
}

// Returns nothing for an unknown project, and throws while one of its tasks holds a slot, before
// anything is changed.
std::optional<UUID> Engine::removeProject(const UUID& id) {
    if (!projects.contains(id)) return std::nullopt;
    for (const auto& [taskID, record] : tasks) {
        if (record.projectID == id && occupiesSlot(record.state)) {
            throw HostError("Stop this project's running tasks first.");
        }
    }
    // The store goes first: if the transaction throws, the maps in memory are still untouched. The
    // tasks, groups and project dropped below are all reported as removed under this one version.
    std::int64_t version = 0;
    store.transaction([&] {
        store.deleteProject(id);
        version = store.bump();
    });
    versions.tasks.eraseIf(tasks, [&](const auto& entry) {
        if (entry.second.projectID != id) return false;
        removed.push_back({version, entry.first});
        return true;
    });
    versions.groups.eraseIf(groups, [&](const auto& entry) {
        if (entry.second.projectID != id) return false;
        removed.push_back({version, entry.first});
        return true;
    });
    std::erase_if(confinedCommits, [&](const ConfinedCommit& record) { return record.project == id; });
    versions.projects.erase(projects, id);
    removed.push_back({version, id});
    return id;
}

} // namespace fb

/*
 * Answers questions about the tasks, groups, projects and agents the model holds, without changing
 * them. Lists are built afresh on each call from tables keyed by id, then sorted where order
 * matters, and lookups return copies that do not follow later changes. One helper decides what is
 * listed, so the task lists and the count of waiting tasks treat archived and seat tasks alike.
 * The inspector's task comes from the selection, and the model choices rest on the agent status
 * the host reported.
 */
#include "AppModel.hpp"

#include <algorithm>

namespace fb {

namespace {

Date endOf(const TaskRecord& task) {
    // A record without an end time is placed by its last update instead.
    return task.endedAt.value_or(task.updatedAt);
}

Date endOf(const MineGroup& group) {
    return group.endedAt.value_or(group.updatedAt);
}

} // namespace

namespace {

bool listed(const TaskRecord& task, bool showArchived) {
    if (task.archived && !showArchived) return false;
    // A task that works a Mine seat is listed only while it waits for an answer; its group stands for it.
    return !task.group || task.state == TaskState::waitingApproval;
}

/// The listed tasks of one group; only those are copied.
std::vector<TaskRecord> inGroup(const std::map<UUID, TaskRecord>& tasks, bool showArchived,
                                TaskState::Group which) {
    std::vector<TaskRecord> kept;
    for (const auto& [id, task] : tasks)
        if (group(task.state) == which && listed(task, showArchived)) kept.push_back(task);
    return kept;
}

} // namespace

std::vector<TaskRecord> AppModel::visible() const {
    std::vector<TaskRecord> kept;
    // The result is in id order; callers that need another order must sort it.
    for (const auto& [id, task] : tasks())
        if (listed(task, showArchived())) kept.push_back(task);
    return kept;
}

std::vector<TaskRecord> AppModel::active() const {
    auto list = inGroup(tasks(), showArchived(), TaskState::Group::active);
    // Oldest first, so a newly created task joins at the end and does not shift the others.
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return a.createdAt < b.createdAt; });
    return list;
}

std::vector<TaskRecord> AppModel::done() const {
    auto list = inGroup(tasks(), showArchived(), TaskState::Group::done);
    std::sort(list.begin(), list.end(), [](auto& a, auto& b) { return endOf(a) > endOf(b); });
    return list;
}

std::vector<TaskRecord> AppModel::needsYou() const {
    auto list = inGroup(tasks(), showArchived(), TaskState::Group::needsYou);
    std::sort(list.begin(), list.end(), TaskRecord::needsYouOrder);
    return list;
}

std::int64_t AppModel::needsYouCount() const {
    // Applies the same two tests as needsYou, so the number matches that list without copying any
    // record.
    return std::count_if(tasks->begin(), tasks->end(), [&](auto& entry) {
        return group(entry.second.state) == TaskState::Group::needsYou &&
               listed(entry.second, showArchived());
    });
}

std::int64_t AppModel::runningCount() const {
    // Archived and seat tasks count here too: what matters is the slot a task occupies, not
    // whether it is listed.
    return std::count_if(tasks->begin(), tasks->end(),
                         [](auto& entry) { return occupiesSlot(entry.second.state); });
}

std::optional<TaskRecord> AppModel::selected() const {
    if (!selection()) return std::nullopt;
    auto found = tasks->find(*selection());
    // A selection can name a task the table does not hold; that reads as nothing selected.
    return found == tasks->end() ? std::nullopt : std::optional(found->second);
}

std::optional<MineGroup> AppModel::selectedGroup() const {
    if (!groupSelection()) return std::nullopt;
    auto found = groups->find(*groupSelection());
    return found == groups->end() ? std::nullopt : std::optional(found->second);
}

std::vector<MineGroup> AppModel::mineGroups() const {
    // Groups that need the user come first, then those under way, then the done ones. The first
    // test wins, so a done group that needs the user still ranks 0.
    auto rank = [](const MineGroup& group) {
        if (group.needsYou()) return 0;
        return group.phase == MinePhase::done ? 2 : 1;
    };
    std::vector<MineGroup> list;
    for (const auto& [id, group] : groups())
        list.push_back(group);
    std::sort(list.begin(), list.end(), [&](const MineGroup& a, const MineGroup& b) {
        if (rank(a) != rank(b)) return rank(a) < rank(b);
        // Both ranks are equal by now, so testing one is enough. Done groups run from latest end
        // to earliest; the others run from oldest to newest.
        if (rank(a) == 2) return endOf(a) > endOf(b);
        return a.createdAt < b.createdAt;
    });
    return list;
}

std::optional<TaskRecord> AppModel::inspected() const {
    // A selected task wins; otherwise the task of the selected group's lead stands in for the
    // group.
    if (auto task = selected()) return task;
    auto group = selectedGroup();
    if (!group) return std::nullopt;
    auto lead = group->lead();
    if (!lead || !lead->task) return std::nullopt;
    auto found = tasks->find(*lead->task);
    if (found == tasks->end()) return std::nullopt;
    auto task = found->second;
    // Changes only the copy: the group's check is shown in place of the lead task's own, even when
    // the group has none, and the table keeps its record.
    task.verification = group->verification;
    return task;
}

std::optional<AppModel::SeatOf> AppModel::seat(const TaskRecord& task) const {
    // Needs both ids, a group the model holds and a seat still in it; if one is missing the answer
    // is none.
    if (!task.group || !task.seat) return std::nullopt;
    auto found = groups->find(*task.group);
    if (found == groups->end()) return std::nullopt;
    for (const auto& seat : found->second.seats)
        if (seat.id == *task.seat) return SeatOf{found->second, seat};
    return std::nullopt;
}

std::optional<Project> AppModel::project(const UUID& id) const {
    for (const auto& project : projects())
        if (project.id == id) return project;
    return std::nullopt;
}

std::optional<AgentStatus> AppModel::agent(AgentKind kind) const {
    // Without a host status nothing is known about agents, which callers see the same way as an
    // agent that is not listed.
    if (!host()) return std::nullopt;
    for (const auto& status : host()->agents)
        if (status.kind == kind) return status;
    return std::nullopt;
}

std::vector<std::string> AppModel::models(AgentKind kind) const {
    auto status = agent(kind);
    // An unknown agent, or one that reported no models, passes an empty list, and settings decides
    // what to offer.
    return settings->models(kind, status && status->models ? *status->models : std::vector<std::string>{});
}

std::optional<AppModel::Target> AppModel::fallbackTarget() const {
    auto model = settings->fallbackChoice();
    if (!model) return std::nullopt;
    auto status = agent(settings->fallbackAgent);
    // A chosen model is not enough: the agent must also be reported by the host and have no
    // problem.
    if (!status || status->problem) return std::nullopt;
    return Target{settings->fallbackAgent, *model};
}

std::optional<UUID> AppModel::combineProject() const {
    // The selected task's project goes before the draft's, and the first project is the last
    // resort.
    if (auto task = selected()) return task->projectID;
    if (draftProject()) return draftProject();
    if (!projects->empty()) return projects->front().id;
    return std::nullopt;
}

} // namespace fb

// Mine group services: changing, reporting on and pausing a group, reading its seats, and creating it.

#include "FBEngine/Mine.hpp"
#include "FBEngine/MinePrompts.hpp"
#include "FBEngine/MineRecords.hpp"

#include "FBAgents/DemoScript.hpp"
#include "FBCore/HostError.hpp"
#include "FBCore/ShellJob.hpp"
#include "FBCore/Slug.hpp"
#include "FBCore/Unicode.hpp"
#include "FBGit/GitGuard.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

namespace fb {

namespace {

// Turns a request into a saved group with its lead's task entered, and gives other group code its
// ways to change a group record and to read what a seat has said. Group records belong to the
// host: a change copies one, edits the copy and hands it back. Creation checks the request,
// settles each seat's model and budget, saves the group, then the lead's task, and only then asks
// the host to schedule. The state of a seat's task decides whether the seat is done, and the
// task's timeline yields its reply.
constexpr std::size_t promptLimit = 100'000;
constexpr std::int64_t replyItems = 1000;
/// A last message shorter than this reads as a closing line: the earlier messages of the turn come with it.
constexpr std::size_t closingLine = 400;

// The agent kind picks the clamp, tested in this order: subscription, dsh, then paid model; the
// rest get 0. The finite test is needed because NaN <= 0 is false, so NaN would otherwise reach a
// clamp.
double seatBudget(AgentKind agent, const std::string& model, double requested) {
    if (!std::isfinite(requested) || requested <= 0) return 0;
    if (isSubscription(agent)) return UsageBudget::clamp(requested);
    if (agent == AgentKind::dsh) return OutputBudget::clamp(requested);
    if (isPaid(agent, model)) return SpendBudget::clamp(requested);
    return 0;
}

} // namespace

Mine::Mine(std::unique_ptr<MineHost> host) : host(std::move(host)) {}

// The callback edits a copy, so if it throws, the host's record stays as it was. When the group is
// gone the callback does not run and the result is nullopt.
std::optional<MineGroup> Mine::change(const UUID& id, const std::function<void(MineGroup&)>& change) {
    auto found = host->groups().find(id);
    if (found == host->groups().end()) return std::nullopt;
    MineGroup group = found->second;
    change(group);
    host->saveGroup(group);
    return group;
}

// Same copy and edit as change, but a missing group throws, and the copy goes through commitGroup
// instead of saveGroup.
MineGroup Mine::commit(const UUID& id, const std::function<void(MineGroup&)>& change) {
    auto found = host->groups().find(id);
    if (found == host->groups().end()) throw HostError("That group no longer exists.");
    MineGroup group = found->second;
    change(group);
    host->commitGroup(group);
    return group;
}

void Mine::addReport(const UUID& id, MineReport::Kind kind, const std::string& author,
                     std::string_view text) {
    auto found = host->groups().find(id);
    if (found == host->groups().end()) return;
    MineGroup group = found->second;
    if (mine::report(group, kind, author, text, host->now())) host->saveGroup(std::move(group));
}

void Mine::pause(const UUID& id, const std::string& text) {
    change(id, [&](MineGroup& group) { mine::pause(group, text); });
}

void Mine::pauseAll(const std::string& note) {
    // Walks a copy of the map, because each pause saves a group through the host while the loop is
    // still running.
    for (const auto& [id, group] : std::map(host->groups())) {
        if (group.isActive()) pause(id, note);
    }
}

void Mine::cancelChecks() {
    for (auto& [id, group] : runs)
        if (group.check) group.check->cancel();
}

// The pointer leads into runs, so it must not be kept past a dropIdle that erases the entry.
const MineRun* Mine::run(const UUID& group) const {
    auto found = runs.find(group);
    return found == runs.end() ? nullptr : &found->second;
}

Worktree Mine::place(const MineGroup& group) const {
    const Project* project = host->project(group.projectID);
    return Worktree{project ? project->path : "", group.worktree, group.branch};
}

void Mine::dropIdle(const UUID& group) {
    if (auto found = runs.find(group); found != runs.end() && found->second.idle()) runs.erase(found);
}

void Mine::enterSeat(TaskRecord task) {
    // Built before the save below, which moves the task away along with the id and prompt read
    // here.
    auto first =
        TimelineItem::make(task.id, 1, ItemKind::user, ItemStatus::info, task.prompt, "", "", host->now());
    host->saveTask(std::move(task));
    host->writeItem(std::move(first));
}

MineSeatState Mine::seatState(const std::optional<MineSeat>& seat) const {
    using Kind = MineSeatState::Kind;
    // A seat with no task and a seat whose task was deleted end the same way, as failed.
    const TaskRecord* found = seat && seat->task ? host->task(*seat->task) : nullptr;
    if (!found) return {Kind::failed, std::nullopt, "its task no longer exists"};
    const TaskRecord& task = *found;
    switch (task.state) {
    case TaskState::stopped:
    case TaskState::failed:
    case TaskState::cancelled:
    case TaskState::attention:
        return {Kind::failed, std::nullopt, task.note.empty() ? std::string(label(task.state)) : task.note};
    case TaskState::reviewReady:
        // A queued message means the agent has another turn to come, so the seat does not count as
        // done yet.
        if (!task.queued.empty()) return {};
        return {Kind::done, task, ""};
    case TaskState::accepted:
        return {Kind::done, task, ""};
    default:
        return {};
    }
}

// Collects what the agent said since the last user message of the task's current attempt. A
// timeline that cannot be read gives an empty reply, not an error.
std::string Mine::reply(const TaskRecord& task) {
    std::vector<TimelineItem> items;
    try {
        items = host->items(task.id, replyItems);
    } catch (const std::exception&) {
    }
    std::erase_if(items, [&](const TimelineItem& item) { return item.attempt != task.attempt; });
    auto lastUser = std::find_if(items.rbegin(), items.rend(),
                                 [](const TimelineItem& item) { return item.kind == ItemKind::user; });
    // base() points one past the element a reverse iterator stands for, so prev steps back onto
    // it. With user, agent, user, agent, the last user item is index 2, base() is 3, and the walk
    // starts at 2. Without a user item it starts at the beginning.
    auto from = lastUser == items.rend() ? items.begin() : std::prev(lastUser.base());
    std::vector<std::string> texts;
    for (auto item = from; item != items.end(); ++item)
        if (item->kind == ItemKind::agent) texts.push_back(item->text);
    if (texts.empty()) return "";
    // Texts of 1200 and 30 characters are joined, since the last is under 400; with 1200 and 400
    // only the last is returned.
    if (texts.size() == 1 || unicode::characterCount(texts.back()) >= closingLine) return texts.back();
    std::string reply;
    for (const auto& text : texts)
        reply += (reply.empty() ? "" : "\n\n") + text;
    return reply;
}

// Returns the owed redesign only while the lead has not been asked for it. The request is
// recognised by its opening header, the same one MinePrompt::redesign puts first, so the two must
// stay in step.
std::optional<MineRedesign> Mine::owedRedesign(const MineGroup& group) {
    if (group.phase != MinePhase::design || !group.owed) return std::nullopt;
    auto lead = group.lead();
    const TaskRecord* task = lead && lead->task ? host->task(*lead->task) : nullptr;
    if (!task) return std::nullopt;
    // After a restart the lead may have been asked though the store lost the record's clearing.
    const std::string asked = MockScript::mineHeader("lead", "redesign", group.round);
    auto isAsked = [&](const std::string& text) { return text.starts_with(asked); };
    if (std::any_of(task->queued.begin(), task->queued.end(), isAsked)) return std::nullopt;
    std::vector<TimelineItem> items;
    try {
        items = host->items(task->id, replyItems);
    } catch (const std::exception&) {
        // An unreadable timeline cannot show whether the lead was asked, so nothing is returned
        // and no second request can follow from it.
        return std::nullopt;
    }
    auto lastUser = std::find_if(items.rbegin(), items.rend(), [&](const TimelineItem& item) {
        return item.kind == ItemKind::user && item.attempt == task->attempt;
    });
    if (lastUser != items.rend() && isAsked(lastUser->text)) return std::nullopt;
    return group.owed;
}

UUID Mine::create(const NewGroup& request) {
    const Project* project = host->project(request.projectID);
    if (!project) throw HostError("Choose a project first.");
    const HostSettings& settings = host->settings();
    if (auto problem = request.problem(settings, host->agents())) throw HostError(*problem);
    std::string prompt = mine::trimmed(request.prompt);
    if (prompt.size() > promptLimit) throw HostError("That task is too long.");
    std::string title = mine::trimmed(request.title);

    std::vector<MineSeat> seats;
    std::int64_t miners = 0;
    // Seats are grouped by role, whatever their order in the request. Miners are numbered from 1
    // in request order and the others get 0: miner A, lead, miner B becomes lead 0, A 1, B 2.
    for (MineRole role : {MineRole::lead, MineRole::foreman, MineRole::miner}) {
        for (const NewSeat& asked : request.seats) {
            if (asked.role != role) continue;
            std::string model = asked.model;
            if (model.empty()) model = settings.config(asked.agent).model;
            if (model.empty() && asked.agent == AgentKind::dsh) {
                auto offered = settings.models(AgentKind::dsh, {});
                if (!offered.empty()) model = offered.front();
            }
            // Must come after the model is settled, since the budget can depend on it, and before
            // the model is moved into the seat.
            double budget = seatBudget(asked.agent, model, asked.budget);
            seats.push_back(MineSeat::make(role, role == MineRole::miner ? ++miners : 0, asked.agent,
                                           std::move(model), asked.effort, budget));
        }
    }
    AccessMode access = request.access.value_or(settings.defaultAccess);
    // Miners have to change files, so a group never keeps read-only access. The lead's own task is
    // made read-only separately below.
    if (access == AccessMode::readOnly) access = AccessMode::supervised;
    if (title.empty())
        title = Slug::title(prompt, 60);
    else
        title = std::string(unicode::firstCharacters(title, 120));

    auto group = MineGroup::make(UUID::random(), project->id, title, prompt, std::move(seats),
                                 request.reportMinutes, access, host->now());
    group.baseRef =
        std::string(unicode::trimmed(request.baseRef, [](char32_t c) { return c == U' ' || c == U'\t'; }));
    group.activity = "The lead is writing the design";
    auto lead = group.lead();
    if (!lead) throw HostError("A group has exactly one lead.");

    std::string roster = MinePrompt::roster(group, settings);
    std::string design = MinePrompt::design(group, roster, project->progress);
    TaskRecord task = mine::seatTask(group, *lead, group.title, design, AccessMode::readOnly, host->now());
    task.baseRef = group.baseRef;
    // The link is written into the group's own seat and must be there before the save, or the
    // stored lead would have no task for seatState to find.
    for (MineSeat& seat : group.seats)
        if (seat.id == lead->id) seat.task = task.id;
    UUID id = group.id;
    host->saveGroup(std::move(group));
    enterSeat(std::move(task));
    host->schedule();
    return id;
}

} // namespace fb

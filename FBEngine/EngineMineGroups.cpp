// Mine group services: changing, reporting on and pausing a group, reading its seats, and creating it.

#include "FBEngine/EngineMine.hpp"
#include "FBEngine/MinePrompts.hpp"

#include "FBCore/Slug.hpp"
#include "FBCore/TextBound.hpp"
#include "FBCore/Unicode.hpp"

#include <cmath>
#include <limits>

namespace fb {

namespace {

// Compared with the size in bytes of the trimmed prompt, not with a count of characters.
constexpr std::size_t promptLimit = 100'000;
constexpr std::size_t reportLimit = 16'000;
constexpr std::int64_t replyItems = 1000;
/// A last message shorter than this reads as a closing line: the earlier messages of the turn come with it.
constexpr std::size_t closingLine = 400;

// Clamps the requested budget by the kind of limit the agent has. Infinite, NaN, zero and negative
// requests give 0, and so does a request of 5 for an agent and model that fit none of the three
// kinds. The subscription test comes first, so such an agent is not judged by its model.
double seatBudget(AgentKind agent, const std::string& model, double requested) {
    if (!std::isfinite(requested) || requested <= 0) return 0;
    if (isSubscription(agent)) return UsageBudget::clamp(requested);
    if (agent == AgentKind::dsh) return OutputBudget::clamp(requested);
    if (isPaid(agent, model)) return SpendBudget::clamp(requested);
    return 0;
}

} // namespace

// Adds a report and tells the caller whether the group changed. Blank text adds nothing, nor does
// a repeat of the last report with the same kind, text and round, so a step that runs twice does
// not file its report twice in a row. The comparison uses the trimmed and shortened text because
// that is what is stored.
bool mine::report(MineGroup& group, MineReport::Kind kind, const std::string& author, std::string_view text,
                  Date now) {
    std::string body = TextBound::head(trimmed(text), reportLimit);
    if (body.empty()) return false;
    if (!group.reports.empty()) {
        const MineReport& last = group.reports.back();
        if (last.kind == kind && last.text == body && last.round == group.round) return false;
    }
    group.reports.push_back(MineReport::make(kind, group.round, author, std::move(body), now));
    return true;
}

// Pausing a group that is already paused replaces the note but leaves revision and unread alone. A
// progress report still being awaited is dropped.
void mine::pause(MineGroup& group, const std::string& note) {
    bool was = group.paused;
    group.paused = true;
    group.note = note;
    group.activity.clear();
    group.reporting = false;
    if (!was) {
        group.revision += 1;
        // Asked after paused and note are set, so it judges the group as paused.
        if (group.needsYou()) group.unread = true;
    }
}

// Applies a change to a fresh copy of the group and saves it, which lets coroutines change single
// fields after a wait without writing back an old snapshot. Returns nothing when the group is
// gone. The change must not save the group itself, as the copy saved here would overwrite that.
std::optional<MineGroup> Engine::mine(const UUID& id, const std::function<void(MineGroup&)>& change) {
    auto found = groups.find(id);
    if (found == groups.end()) return std::nullopt;
    MineGroup group = found->second;
    change(group);
    save(group);
    return group;
}

void Engine::mineReport(const UUID& id, MineReport::Kind kind, const std::string& author,
                        std::string_view text) {
    auto found = groups.find(id);
    if (found == groups.end()) return;
    MineGroup group = found->second;
    if (mine::report(group, kind, author, text, now())) save(std::move(group));
}

void Engine::minePause(const UUID& id, const std::string& text) {
    mine(id, [&](MineGroup& group) { mine::pause(group, text); });
}

// A missing seat, a seat without a task and a task that was deleted all count as failed, so the
// group does not wait for an agent that cannot answer.
MineSeatState Engine::seatState(const std::optional<MineSeat>& seat) const {
    using Kind = MineSeatState::Kind;
    auto found = seat && seat->task ? tasks.find(*seat->task) : tasks.end();
    if (found == tasks.end()) return {Kind::failed, std::nullopt, "its task no longer exists"};
    const TaskRecord& task = found->second;
    switch (task.state) {
    case TaskState::stopped:
    case TaskState::failed:
    case TaskState::cancelled:
    case TaskState::attention:
        return {Kind::failed, std::nullopt, task.note.empty() ? std::string(label(task.state)) : task.note};
    case TaskState::reviewReady:
        // A queued message means another turn is still to come, so the seat counts as working and
        // the reply is not read too early.
        if (!task.queued.empty()) return {};
        return {Kind::done, task, ""};
    case TaskState::accepted:
        return {Kind::done, task, ""};
    default:
        return {};
    }
}

// Collects what the agent said since the last user message of the current attempt. A store that
// cannot be read gives an empty reply, which callers handle like an agent that wrote nothing.
std::string Engine::mineReply(const TaskRecord& task) {
    std::vector<TimelineItem> items;
    try {
        items = store.items(task.id, std::numeric_limits<std::int64_t>::max(), replyItems);
    } catch (const std::exception&) {
    }
    std::erase_if(items, [&](const TimelineItem& item) { return item.attempt != task.attempt; });
    auto lastUser = std::find_if(items.rbegin(), items.rend(),
                                 [](const TimelineItem& item) { return item.kind == ItemKind::user; });
    // The base of a reverse iterator lies one past its element, so stepping back lands on the user
    // message itself: with that message at index 2, base is 3 and from is 2. Without a user
    // message the whole attempt is read.
    auto from = lastUser == items.rend() ? items.begin() : std::prev(lastUser.base());
    std::vector<std::string> texts;
    for (auto item = from; item != items.end(); ++item)
        if (item->kind == ItemKind::agent) texts.push_back(item->text);
    if (texts.empty()) return "";
    // A final message of 50 characters after one of 900 is taken as a closing line, and both are
    // joined; a final one of 400 or more stands alone.
    if (texts.size() == 1 || unicode::characterCount(texts.back()) >= closingLine) return texts.back();
    std::string reply;
    for (const auto& text : texts)
        reply += (reply.empty() ? "" : "\n\n") + text;
    return reply;
}

// Checks the request, builds the seats and starts the lead on the design. Each check that throws
// comes before the first save, so a refused request leaves no group behind.
UUID Engine::createGroup(const NewGroup& request) {
    auto project = projects.find(request.projectID);
    if (project == projects.end()) throw HostError("Choose a project first.");
    if (auto problem = request.problem(settings, agents)) throw HostError(*problem);
    std::string prompt = mine::trimmed(request.prompt);
    if (prompt.size() > promptLimit) throw HostError("That task is too long.");
    std::string title = mine::trimmed(request.title);

    std::vector<MineSeat> seats;
    std::int64_t miners = 0;
    // Seats are ordered by role whatever the order of the request, and miners are numbered from 1
    // as they appear. A request of miner A, lead, miner B gives the lead 0, A 1 and B 2.
    for (MineRole role : {MineRole::lead, MineRole::foreman, MineRole::miner}) {
        for (const NewSeat& asked : request.seats) {
            if (asked.role != role) continue;
            std::string model = asked.model;
            if (model.empty()) model = settings.config(asked.agent).model;
            if (model.empty() && asked.agent == AgentKind::dsh) {
                auto offered = settings.models(AgentKind::dsh, {});
                if (!offered.empty()) model = offered.front();
            }
            // Computed after the model is settled, since the budget can depend on it, and before
            // the model is moved into the seat.
            double budget = seatBudget(asked.agent, model, asked.budget);
            seats.push_back(MineSeat::make(role, role == MineRole::miner ? ++miners : 0, asked.agent,
                                           std::move(model), asked.effort, budget));
        }
    }
    AccessMode access = request.access.value_or(settings.defaultAccess);
    // The access is used for the miners' tasks, which have to change files; the lead and the
    // foreman are given readOnly on their own tasks.
    if (access == AccessMode::readOnly) access = AccessMode::supervised;
    if (title.empty())
        title = Slug::title(prompt, 60);
    else
        title = std::string(unicode::firstCharacters(title, 120));

    auto group = MineGroup::make(UUID::random(), project->second.id, title, prompt, std::move(seats),
                                 request.reportMinutes, access, now());
    group.baseRef =
        std::string(unicode::trimmed(request.baseRef, [](char32_t c) { return c == U' ' || c == U'\t'; }));
    group.activity = "The lead is writing the design";
    auto lead = group.lead();
    if (!lead) throw HostError("A group has exactly one lead.");

    std::string roster = MinePrompt::roster(group, settings);
    std::string design = MinePrompt::design(group, roster, project->second.progress);
    TaskRecord task = mine::seatTask(group, *lead, group.title, design, AccessMode::readOnly, now());
    task.baseRef = group.baseRef;
    for (MineSeat& seat : group.seats)
        if (seat.id == lead->id) seat.task = task.id;
    UUID id = group.id;
    // The group is saved with the lead's task id already in its seat, and the task follows with no
    // wait in between; a step in that gap would find no task and treat the lead as failed.
    save(std::move(group));
    enterSeat(std::move(task));
    schedule();
    return id;
}

} // namespace fb

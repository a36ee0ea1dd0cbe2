/*
 * Holds the form for starting a group: prompt, seats, report interval and access in state_, and
 * the project in the model's draftProject. shown() fills empty seats from the last saved setup, or
 * from the preference lists when that can't be used. Edits of state_ go through change(), which
 * tells the observers. draft() joins state_ and the project into a request and problem() checks
 * it; start() saves it, sends it in a coroutine and brings the outcome back through change().
 */
#include "MineSetup.hpp"

#include "FBCore/Coding.hpp"
#include "FBCore/Unicode.hpp"

#include <algorithm>

namespace fb {

namespace {

using A = AgentKind;

// An agent the model has no status for counts as unusable, like one with a problem.
bool usable(const AppModel& model, AgentKind agent) {
    auto status = model.agent(agent);
    return status && !status->problem;
}

std::vector<AgentStatus> statuses(const AppModel& model) {
    return model.host() ? model.host()->agents : std::vector<AgentStatus>{};
}

bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

} // namespace

// These lists are orders of preference: seat() takes the first usable kind. The two starting
// miners have different orders, which spreads them over different agents where it can.
const std::vector<AgentKind> MineSetup::leadAgents{A::claude, A::gcode, A::dsh, A::opencode, A::codex};
const std::vector<AgentKind> MineSetup::foremanAgents{A::codex, A::claude, A::dsh, A::gcode, A::opencode};
const std::vector<AgentKind> MineSetup::firstMinerAgents{A::dsh, A::opencode, A::gcode, A::codex, A::claude};
const std::vector<AgentKind> MineSetup::secondMinerAgents{A::gcode, A::opencode, A::dsh, A::codex, A::claude};
// gcode is left out, so addMiner() doesn't pick it; edit() can still set it.
const std::vector<AgentKind> MineSetup::addedMinerAgents{A::dsh, A::opencode, A::codex, A::claude, A::mock};

// alive_ holds this object's address and goes away with it. start() keeps only a weak reference,
// by which its coroutine can tell whether the form still exists.
MineSetup::MineSetup(AppModel& model, KeyValueStore& defaults)
    : model_(model), defaults_(defaults), alive_(std::make_shared<MineSetup*>(this)) {}

MineSetup::~MineSetup() = default;

// Edits state_ in place and compares it with a copy made before, so an edit that alters nothing
// notifies nobody. A new refusal survives because it differs from the old one; start() clears the
// old one first, so even the same text twice counts as new.
template <class F> void MineSetup::change(F&& edit) {
    auto before = state_;
    edit(state_);
    // Any other change, a new start too, makes the last refusal old news.
    if (state_.refusal == before.refusal) state_.refusal.reset();
    if (state_ != before) observers_.notify();
}

// Seats already there are kept, so showing the form again doesn't undo the user's edits.
void MineSetup::shown() {
    if (state_.seats.empty()) restore();
}

void MineSetup::restore() {
    if (model_.options.snapshot) return fresh();
    auto stored = defaults_.data(storedKey);
    if (!stored) return fresh();
    NewGroup group;
    try {
        group = fromJsonText<NewGroup>(*stored, DateChannel::store);
    } catch (const std::exception&) {
        return fresh();
    }
    // start() saves the setup with an empty prompt. This filler lets the check below judge the
    // rest, and it never reaches state_, which takes over only seats, minutes and access.
    group.prompt = "x";
    // The project chosen now replaces the saved one before the check.
    if (auto chosen = project()) group.projectID = chosen->id;
    if (group.problem(model_.settings(), statuses(model_))) return fresh();
    change([&](MineSetupState& s) {
        s.seats = std::move(group.seats);
        s.minutes = group.reportMinutes;
        s.access = group.access.value_or(AccessMode::supervised);
    });
}

void MineSetup::fresh() {
    change([&](MineSetupState& s) {
        // `s` is state_ itself, so each seat() call already sees the seats pushed before it. The
        // second miner depends on that to avoid a gcode the first one took. Prompt, minutes and
        // access stay as they are.
        s.seats.clear();
        s.seats.push_back(seat(MineRole::lead, leadAgents));
        s.seats.push_back(seat(MineRole::foreman, foremanAgents));
        s.seats.push_back(seat(MineRole::miner, firstMinerAgents));
        s.seats.push_back(seat(MineRole::miner, secondMinerAgents));
    });
}

// At most one miner is given gcode here; a lead on gcode doesn't count. If only gcode and codex
// are usable, the first miner gets gcode, and the second skips it and gets codex. With nothing
// usable, the seat falls back to mock.
NewSeat MineSetup::seat(MineRole role, const std::vector<AgentKind>& prefer) const {
    const bool odezTaken = role == MineRole::miner &&
                           std::any_of(state_.seats.begin(), state_.seats.end(), [](const NewSeat& s) {
                               return s.role == MineRole::miner && s.agent == AgentKind::gcode;
                           });
    AgentKind agent = AgentKind::mock;
    for (auto kind : prefer) {
        if (kind == AgentKind::gcode && odezTaken) continue;
        if (usable(model_, kind)) {
            agent = kind;
            break;
        }
    }
    return NewSeat{role, agent, firstModel(agent), level(agent), firstBudget(agent)};
}

// Only dsh starts with a budget, and only when the settings have a default output limit.
double MineSetup::firstBudget(AgentKind agent) const {
    return agent == AgentKind::dsh && model_.settings->defaultOutputLimit ? 5 : 0;
}

// A configured model wins. Only gcode and dsh otherwise take the first one offered; for the rest
// the field stays empty.
std::string MineSetup::firstModel(AgentKind agent) const {
    if (agent == AgentKind::mock) return {};
    auto configured = model_.settings->config(agent).model;
    if (!configured.empty()) return configured;
    if (agent == AgentKind::gcode || agent == AgentKind::dsh) {
        auto offered = model_.models(agent);
        if (!offered.empty()) return offered.front();
    }
    return {};
}

// A configured level counts only if the agent offers it. Otherwise medium, then high, then the
// first offered: with "low" and "high" on offer the result is "high". An agent without levels gets
// an empty text.
std::string MineSetup::level(AgentKind agent) const {
    const auto& levels = efforts(agent);
    const auto configured = model_.settings->config(agent).effort;
    if (!configured.empty() && contains(levels, configured)) return configured;
    for (const char* preferred : {"medium", "high"})
        if (contains(levels, preferred)) return preferred;
    return levels.empty() ? std::string() : levels.front();
}

// Zero is tested first, since it divides by 60 too and would read as "every 0 hours". 90 gives
// "Report every 90 min" and 120 "Report every 2 hours".
Loc MineSetup::every(std::int64_t minutes) {
    if (minutes == 0) return "No progress reports";
    if (minutes % 60 != 0) return Loc("Report every %@ min", minutes);
    if (minutes == 60) return "Report every hour";
    return Loc("Report every %@ hours", minutes / 60);
}

// A chosen project that the model no longer finds gives way to the first one; none only when there
// are no projects.
std::optional<Project> MineSetup::project() const {
    const auto& projects = model_.projects();
    if (projects.empty()) return std::nullopt;
    if (auto chosen = model_.draftProject())
        if (auto found = model_.project(*chosen)) return found;
    return projects.front();
}

std::optional<NewGroup> MineSetup::draft() const {
    auto chosen = project();
    if (!chosen) return std::nullopt;
    NewGroup group;
    group.projectID = chosen->id;
    group.prompt = state_.prompt;
    group.seats = state_.seats;
    group.reportMinutes = state_.minutes;
    group.access = state_.access;
    return group;
}

std::optional<std::string> MineSetup::problem() const {
    auto group = draft();
    if (!group) return "Add a repository first.";
    return group->problem(model_.settings(), statuses(model_));
}

std::size_t MineSetup::miners() const {
    return std::size_t(std::count_if(state_.seats.begin(), state_.seats.end(),
                                     [](const NewSeat& s) { return s.role == MineRole::miner; }));
}

void MineSetup::setPrompt(std::string text) {
    change([&](MineSetupState& s) { s.prompt = std::move(text); });
}

void MineSetup::setMinutes(std::int64_t minutes) {
    change([&](MineSetupState& s) { s.minutes = minutes; });
}

void MineSetup::setAccess(AccessMode access) {
    change([&](MineSetupState& s) { s.access = access; });
}

void MineSetup::chooseProject(const UUID& project) {
    model_.draftProject.set(project);
    // The project isn't part of state_, so change() would see no difference and the observers are
    // told directly.
    observers_.notify();
}

void MineSetup::addMiner() {
    if (miners() >= MineGroup::maxMiners) return;
    auto added = seat(MineRole::miner, addedMinerAgents);
    change([&](MineSetupState& s) { s.seats.push_back(std::move(added)); });
}

void MineSetup::remove(std::size_t index) {
    if (index >= state_.seats.size()) return;
    change([&](MineSetupState& s) { s.seats.erase(s.seats.begin() + std::ptrdiff_t(index)); });
}

void MineSetup::edit(std::size_t index, const SeatEdit& edit) {
    if (index >= state_.seats.size()) return;
    NewSeat next = state_.seats[index];
    switch (edit.kind) {
    case SeatEdit::Kind::agent:
        // Model, effort and budget depend on the agent, so a new agent resets them to its own
        // first values; only the role is kept.
        next = NewSeat{next.role, edit.agent, firstModel(edit.agent), level(edit.agent),
                       firstBudget(edit.agent)};
        break;
    case SeatEdit::Kind::model:
        next.model = edit.text;
        break;
    case SeatEdit::Kind::effort:
        next.effort = edit.text;
        break;
    case SeatEdit::Kind::budget:
        next.budget = edit.amount;
        break;
    }
    change([&](MineSetupState& s) { s.seats[index] = std::move(next); });
}

void MineSetup::start() {
    auto group = draft();
    // `starting` blocks a second request until the first is answered.
    if (!group || problem() || state_.starting) return;
    change([](MineSetupState& s) { s.starting = true; });
    // Saved before the answer is known, so a refused setup is remembered too, but without its
    // prompt.
    auto saved = *group;
    saved.prompt.clear();
    try {
        defaults_.setData(storedKey, toJsonText(saved, DateChannel::store));
    } catch (const std::exception&) {
        // Not remembered; the group still starts.
    }
    std::weak_ptr<MineSetup*> self = alive_;
    // The lambda captures nothing: it is gone before the coroutine ends, while parameters live in
    // the coroutine's own frame. The model is passed by reference and has to outlive the request.
    model_.spawn(
        [](AppModel& model, NewGroup request, std::weak_ptr<MineSetup*> self) -> asio::awaitable<void> {
            const bool accepted = co_await model.createGroup(std::move(request));
            if (accepted && model.miningSetup()) model.miningSetup.set(false);
            std::optional<std::string> refusal;
            // If the user closed the sheet meanwhile, the banner is left where it is.
            if (!accepted && model.miningSetup()) {
                // The sheet covers the banner: the reason moves onto the sheet.
                refusal = model.banner();
                model.banner.set(std::nullopt);
            }
            // The lock holds only the stored address, not the form itself, so no co_await may come
            // between it and the change.
            if (auto setup = self.lock())
                (*setup)->change([&](MineSetupState& s) {
                    s.starting = false;
                    s.refusal = refusal;
                });
        }(model_, std::move(*group), self));
}

// Only hides the sheet. The entries stay in state_, and a request already sent runs on.
void MineSetup::cancel() {
    model_.miningSetup.set(false);
}

} // namespace fb

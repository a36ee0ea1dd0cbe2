/*
 * Plays the engine's side of a Mine group in memory and makes the moves of its seats' agents. What
 * the group asks of its host lands in the maps and lists of FakeMineHost, and operations it spawns
 * wait there until drain runs them on the test's thread. The agent helpers write straight into a
 * task's record; the group reacts only at the next advance, which design, assign and toReview call
 * themselves and answer, idle and commit leave to the test. Git work is real: design makes the
 * branch and worktree that idle and commit build on, so it comes first.
 */
#include "MineFixture.hpp"

#include "FBCore/HostError.hpp"
#include "FBCore/TaskStates.hpp"
#include "tests/Eventually.hpp"
#include "tests/TestRepository.hpp"

#include <cstdlib>
#include <fstream>

namespace fb::test {

const TaskRecord* FakeMineHost::task(const UUID& id) const {
    auto found = taskRecords.find(id);
    return found == taskRecords.end() ? nullptr : &found->second;
}

const Project* FakeMineHost::project(const UUID& id) const {
    auto found = projectRecords.find(id);
    return found == projectRecords.end() ? nullptr : &found->second;
}

// Gives the newest `limit` items, oldest first: of 5 items with a limit of 2, the fourth and
// fifth. A limit above the size gives them all, and a task without a timeline gives none.
std::vector<TimelineItem> FakeMineHost::items(const UUID& task, std::int64_t limit) {
    const std::vector<TimelineItem>& all = timeline[task];
    auto count = std::min(all.size(), static_cast<std::size_t>(limit));
    return std::vector<TimelineItem>(all.end() - static_cast<std::ptrdiff_t>(count), all.end());
}

void FakeMineHost::saveGroup(MineGroup group) {
    group.updatedAt = clock;
    groupRecords[group.id] = std::move(group);
}

// Throws before anything is written, so a refused change leaves the old record. saveGroup does not
// look at `refuses` and still writes.
void FakeMineHost::commitGroup(MineGroup group) {
    if (refuses) throw HostError("Database: disk full");
    saveGroup(std::move(group));
}

void FakeMineHost::removeGroup(const MineGroup& group) {
    for (const UUID& member : group.taskIDs()) {
        // erase counts 0 for a member without a record, so only tasks that were there are listed,
        // ahead of the group's own id.
        if (taskRecords.erase(member)) removed.push_back(member);
    }
    groupRecords.erase(group.id);
    removed.push_back(group.id);
}

void FakeMineHost::sendMessage(const UUID& id, const std::string& text) {
    auto found = taskRecords.find(id);
    if (found == taskRecords.end()) throw HostError("That task no longer exists.");
    // Both refusals come before the first change: a refused message is in neither the queue, the
    // timeline nor `messages`.
    if (sendRefusal) throw HostError(*sendRefusal);
    TaskRecord& task = found->second;
    task.queued.push_back(text);
    // A busy task keeps its state and the text waits in its queue; any other task becomes queued
    // again.
    if (!busy(task.state)) task.state = TaskState::queued;
    writeItem(TimelineItem::make(id, task.attempt, ItemKind::user, ItemStatus::info, text, "", "", clock));
    messages.emplace_back(id, text);
}

asio::awaitable<std::optional<std::string>> FakeMineHost::stop(UUID id) {
    stopped.push_back(id);
    taskRecords.at(id).state = TaskState::stopped;
    co_return std::nullopt;
}

asio::awaitable<void> FakeMineHost::resume(UUID id) {
    resumed.push_back(id);
    taskRecords.at(id).state = TaskState::queued;
    co_return;
}

void MineFixture::SetUp() {
    isolateHome(root.path);
    host->directory = root.path / "data";
    std::filesystem::create_directories(host->directory / "logs");

    // Only the path is set here; the project points at a folder that does not exist until design
    // makes it.
    repo = root.path / "repo";
    Project made = Project::make(UUID::random(), "repo", repo.string(), "true", "", host->clock);
    project = made.id;
    host->projectRecords[project] = made;
    AgentStatus demo;
    demo.kind = AgentKind::mock;
    host->agentStatuses.push_back(demo);
}

// Each pass runs at most one handler, waiting up to 100 ms for it. A timeout records a failure but
// still returns, so a caller that depends on `done` has to check it again.
void MineFixture::runUntil(const std::function<bool()>& done) {
    if (!test::eventually(done, std::chrono::minutes(1),
                          [&] { context.run_one_for(std::chrono::milliseconds(100)); }))
        ADD_FAILURE() << "the loop never got there";
}

// The caller makes `released` ready and then joins the thread: the job does not end before that,
// and destroying a joinable std::thread ends the program.
std::thread MineFixture::holdGit(std::shared_future<void> released) {
    std::promise<void> holding;
    std::future<void> held = holding.get_future();
    std::thread busy([this, &holding, released] {
        host->gitQueue.call([&holding, released] {
            holding.set_value();
            released.wait();
        });
    });
    held.wait();
    return busy;
}

bool MineFixture::answers(asio::awaitable<void> op) {
    auto done = asio::co_spawn(context, std::move(op), asio::use_future);
    runUntil([&] { return done.wait_for(std::chrono::seconds(0)) == std::future_status::ready; });
    // runUntil also returns on a timeout, and get on an unready future would block the very thread
    // that runs the loop.
    if (done.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    done.get();
    return true;
}

void MineFixture::drain() {
    while (!host->spawned.empty()) {
        // Taken out of the list before it runs, since the operation may spawn more and run calls
        // drain again for the rest.
        auto op = std::move(host->spawned.front());
        host->spawned.erase(host->spawned.begin());
        run(std::move(op));
    }
}

// Catches HostError alone, so another exception still fails the test. run drains before it
// rethrows, so what `op` spawned has run by then.
std::string MineFixture::refusal(asio::awaitable<void> op) {
    try {
        run(std::move(op));
    } catch (const HostError& error) {
        return error.what();
    }
    return "";
}

std::vector<std::string> MineFixture::sentTo(const UUID& task) const {
    std::vector<std::string> found;
    for (const auto& [to, text] : host->messages)
        if (to == task) found.push_back(text);
    return found;
}

void MineFixture::answer(const UUID& id, const std::string& reply) {
    TaskRecord& answering = task(id);
    // One turn takes up every message queued so far.
    answering.queued.clear();
    answering.state = TaskState::reviewReady;
    answering.turns += 1;
    host->writeItem(TimelineItem::make(id, answering.attempt, ItemKind::agent, ItemStatus::info, reply, "",
                                       "", host->clock));
}

void MineFixture::design(const UUID& id, const std::string& plan) {
    TaskRecord& lead = seat(group(id).lead());
    // Done on the first design only; a later one keeps the lead's worktree, branch and base. The
    // names are fixed and Git refuses to add them twice, so a test can design one group this way.
    if (lead.worktree.empty()) {
        // The repository is made here: most cases never reach a step that runs Git.
        if (!std::filesystem::exists(repo)) support::makeRepository(root.path, "repo");
        std::filesystem::path path = root.path / "worktrees" / "group";
        git(repo, {"worktree", "add", "-q", "-b", "fern/mine-notes", path.string(), "main"});
        lead.worktree = path.string();
        lead.branch = "fern/mine-notes";
        lead.baseSHA = support::gitText(repo, {"rev-parse", "main"});
    }
    answer(lead.id, plan);
    advance(id);
}

void MineFixture::assign(const UUID& id, const std::string& reply) {
    answer(*group(id).foreman()->task, reply);
    advance(id);
}

// blocks(2) gives "### MINER 1", "Write part 1.", an empty line, then the same for 2.
std::string MineFixture::blocks(int miners) {
    std::string text;
    for (int n = 1; n <= miners; ++n)
        text += "### MINER " + std::to_string(n) + "\nWrite part " + std::to_string(n) + ".\n\n";
    return text;
}

void MineFixture::idle(const UUID& id, std::int64_t number) {
    TaskRecord& working = seat(miner(group(id), number));
    std::string head = support::gitText(group(id).worktree, {"rev-parse", "HEAD"});
    // The same commit as base and head, with zero counts, is a result without changes.
    working.result = ResultInfo{head, head, 0, 0, 0};
    answer(working.id, "Nothing to change.");
}

void MineFixture::commit(const UUID& id, std::int64_t number, const std::string& file,
                         const std::string& text) {
    const MineGroup& at = group(id);
    TaskRecord& working = seat(miner(at, number));
    std::string name = "miner-" + std::to_string(number) + "-" + working.shortID();
    std::filesystem::path path = root.path / "worktrees" / name;
    git(repo, {"worktree", "add", "-q", "-b", "fern/" + name, path.string(), at.branch});
    std::ofstream(path / file) << text;
    git(path, {"add", "-A"});
    git(path, {"commit", "-q", "-m", "Miner " + std::to_string(number)});
    working.worktree = path.string();
    working.branch = "fern/" + name;
    working.baseSHA = support::gitText(repo, {"rev-parse", at.branch});
    // The counts are fixed at one file and one added line, so `text` should be a single line in a
    // new file.
    working.result = ResultInfo{working.baseSHA, support::gitText(path, {"rev-parse", "HEAD"}), 1, 1, 0};
    answer(working.id, "Done.");
}

void MineFixture::toReview(const UUID& id) {
    design(id);
    assign(id, blocks(static_cast<int>(group(id).miners().size())));
    for (const MineSeat& seat : group(id).miners())
        idle(id, seat.number);
    // idle does not advance the group, so this one step sees all miners finished at once.
    advance(id);
    answer(*group(id).foreman()->task, "Round " + std::to_string(group(id).round) + " is done.");
    advance(id);
}

void MineFixture::git(const std::filesystem::path& dir, std::vector<std::string> arguments) {
    support::git(dir, std::move(arguments));
}

} // namespace fb::test

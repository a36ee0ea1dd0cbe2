// Command execution with idempotent receipts per client, and the switch over every operation.

#include "FBEngine/EngineInternals.hpp"

#include "FBCore/Unicode.hpp"

#include <asio/redirect_error.hpp>

namespace fb {

namespace {

// Carries out client commands so that a repeated request gets the first answer instead of a second
// run. execute looks for a stored receipt, then for the same command still running in pending, and
// only then calls perform, which visits Commands with the operation. The handlers change records
// through commit or pass the work to other parts of the engine, and they signal failure by
// throwing. execute turns such an exception into a failed receipt carrying its text, so validation
// in accept, rename or flag reaches the client as a plain sentence.
constexpr std::size_t titleLimit = 120;

} // namespace

/// A command still being carried out: a repeat of it waits here for its receipt.
struct Engine::Pending {
    // The timer is set to the latest possible time, so waiters are woken by the cancel in execute
    // and not by expiry.
    explicit Pending(asio::any_io_executor executor, std::string hash)
        : done(executor, asio::steady_timer::time_point::max()), hash(std::move(hash)) {}
    asio::steady_timer done;
    std::string hash;
    // Empty while the command runs. Waiters test it after each wake-up, so it must be set before
    // the timer is cancelled.
    std::optional<Receipt> receipt;
};

// Decides at compile time for each payload: only a member called task whose type is exactly UUID
// counts. An integrate payload, which has a list called tasks, therefore gives nullopt, as do the
// group operations.
std::optional<UUID> commandTask(const CommandOp& op) {
    return std::visit(
        [](const auto& payload) -> std::optional<UUID> {
            if constexpr (requires { payload.task; }) {
                if constexpr (std::is_same_v<std::decay_t<decltype(payload.task)>, UUID>) return payload.task;
            }
            return std::nullopt;
        },
        op.value);
}

asio::awaitable<Receipt> Engine::execute(Command command, std::string client,
                                         std::optional<std::string> origin) {
    // Answers a command ID that comes back with another operation: the digests differ, so the
    // earlier receipt would not fit.
    auto refusal = [&] {
        return Receipt{command.id, false, "This command ID was already used for a different request.", {}};
    };
    // Without its digest or a sure answer on an earlier receipt, a command could run twice: it fails
    // instead, and the client may send it again.
    std::string hash;
    std::optional<std::pair<std::string, Receipt>> stored;
    std::optional<std::string> failure;
    try {
        hash = Store::hash(command.op);
        stored = store.receipt(client, command.id);
    } catch (const std::exception& error) {
        failure = error.what();
    }
    // This receipt is not stored, so the same command ID stays free for another try.
    if (failure) co_return Receipt{command.id, false, *failure, {}};
    // A stored failure is returned just like a stored success. Once a failed receipt is saved,
    // trying the operation again takes a new command ID.
    if (stored) co_return stored->first == hash ? stored->second : refusal();

    // The client is part of the key, so two clients may use the same command ID without meeting
    // each other's receipts.
    auto key = std::make_pair(client, command.id);
    if (auto running = pending.find(key); running != pending.end()) {
        // The copied pointer keeps the entry alive after the first run has erased it from the map.
        std::shared_ptr<Pending> first = running->second;
        if (first->hash != hash) co_return refusal();
        std::error_code ignored;
        // Cancelling the timer ends the wait with an error code. redirect_error catches it in a
        // variable, where it would otherwise be thrown, and the loop relies on the receipt alone.
        while (!first->receipt)
            co_await first->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_return *first->receipt;
    }
    auto mine = std::make_shared<Pending>(executor(), hash);
    // Nothing suspends between the lookup in pending and this insertion, so no other coroutine on
    // the same thread can register the same key in between.
    pending[key] = mine;

    Receipt receipt{command.id, true, "", {}};
    try {
        receipt.entity = co_await perform(command.op, origin);
    } catch (const std::exception& error) {
        receipt = Receipt{command.id, false, error.what(), {}};
    }
    // The operation has already run or failed here, so trouble with saving is logged and does not
    // change the answer.
    try {
        store.save(receipt, client, hash);
    } catch (const std::exception& error) {
        log(std::string("could not save a receipt: ") + error.what());
    }
    // The order matters: the receipt is set before the waiters wake, and the entry is erased only
    // after the save was tried, so a repeat arriving meanwhile finds the entry.
    mine->receipt = receipt;
    mine->done.cancel();
    pending.erase(key);
    co_return receipt;
}

// The reference points into the task map. Callers that change a task copy the record first, edit
// the copy and commit it, so a throw halfway leaves the map as it was.
const TaskRecord& Engine::task(const UUID& id) const {
    auto found = tasks.find(id);
    if (found == tasks.end()) throw HostError("That task no longer exists");
    return found->second;
}

// An unknown ID passes without an error; reporting it is left to the calls that follow, such as
// task.
void Engine::standalone(const UUID& id) const {
    auto found = tasks.find(id);
    if (found != tasks.end() && found->second.group) {
        throw HostError("This task belongs to a Mine group. Use the group's controls.");
    }
}

/// One handler per operation, each returning the entity of its receipt: a new operation does not compile
/// until it has one here.
struct Engine::Commands {
    using Op = CommandOp;
    using Entity = std::optional<UUID>;

    Engine& engine;
    const std::optional<std::string>& origin;

    asio::awaitable<Entity> operator()(const Op::addProject& o) {
        co_return co_await engine.addProject(o.path);
    }
    asio::awaitable<Entity> operator()(const Op::updateProject& o) { co_return engine.updateProject(o._0); }
    asio::awaitable<Entity> operator()(const Op::removeProject& o) { co_return engine.removeProject(o._0); }
    asio::awaitable<Entity> operator()(const Op::createTask& o) { co_return engine.createTask(o._0); }
    asio::awaitable<Entity> operator()(const Op::sendMessage& o) {
        engine.standalone(o.task);
        engine.sendMessage(o.task, o.text);
        co_return o.task;
    }
    // There is no standalone check here, so approvals of tasks inside a group can be answered too.
    // The same holds for stop and switchBack.
    asio::awaitable<Entity> operator()(const Op::decide& o) {
        co_await engine.decide(o.task, o.approval, o.allow, origin);
        co_return o.task;
    }
    asio::awaitable<Entity> operator()(const Op::stop& o) {
        // The engine's stop returns a refusal as a value; throwing it here makes the receipt a
        // failed one.
        if (auto refused = co_await engine.stop(o.task)) throw HostError(*refused);
        co_return o.task;
    }
    asio::awaitable<Entity> operator()(const Op::resume& o) {
        engine.standalone(o.task);
        co_await engine.resume(o.task);
        co_return o.task;
    }
    asio::awaitable<Entity> operator()(const Op::retry& o) {
        engine.standalone(o.task);
        engine.retry(o.task);
        co_return o.task;
    }
    asio::awaitable<Entity> operator()(const Op::switchBack& o) {
        co_await engine.budgets.switchBack(o.task);
        co_return o.task;
    }
    asio::awaitable<Entity> operator()(const Op::verify& o) {
        engine.standalone(o.task);
        engine.reverify(o.task);
        co_return o.task;
    }
    asio::awaitable<Entity> operator()(const Op::accept& o) {
        // This call checks the state and commits the accepted record, so acceptConfined starts
        // only for a task that was really accepted.
        engine.accept(o.task);
        co_await engine.acceptConfined(o.task);
        co_return o.task;
    }
    asio::awaitable<Entity> operator()(const Op::rename& o) {
        engine.rename(o.task, o.title);
        co_return o.task;
    }
    asio::awaitable<Entity> operator()(const Op::flag& o) {
        engine.flag(o);
        co_return o.task;
    }
    asio::awaitable<Entity> operator()(const Op::deleteTask& o) {
        engine.standalone(o.task);
        co_await engine.deleteTask(o.task, o.removeWorktree, o.deleteBranch);
        co_return o.task;
    }
    asio::awaitable<Entity> operator()(const Op::integrate& o) {
        co_return engine.integrate(o.project, o.tasks, o.title);
    }
    asio::awaitable<Entity> operator()(const Op::updateSettings& o) {
        co_await engine.updateSettings(o._0);
        co_return std::nullopt;
    }
    asio::awaitable<Entity> operator()(const Op::setQueuePaused& o) {
        engine.setQueuePaused(o._0);
        co_return std::nullopt;
    }
    asio::awaitable<Entity> operator()(const Op::stopAll&) {
        co_await engine.stopAll();
        co_return std::nullopt;
    }
    asio::awaitable<Entity> operator()(const Op::refreshAgents&) {
        co_await engine.refreshAgents();
        co_return std::nullopt;
    }
    asio::awaitable<Entity> operator()(const Op::groupFlag& o) {
        // An unknown group changes nothing and still gets a successful receipt with its ID.
        if (auto group = engine.groups.find(o.group); group != engine.groups.end()) {
            MineGroup changed = group->second;
            changed.unread = o.unread;
            engine.commit(std::move(changed));
        }
        co_return o.group;
    }

    asio::awaitable<Entity> operator()(const Op::createGroup& o) { co_return engine.mine.create(o._0); }
    asio::awaitable<Entity> operator()(const Op::groupDecide& o) {
        co_await engine.mine.decide(o.group, o.pass, o.feedback, o.redo);
        co_return o.group;
    }
    asio::awaitable<Entity> operator()(const Op::groupStop& o) {
        co_await engine.mine.stop(o.group);
        co_return o.group;
    }
    asio::awaitable<Entity> operator()(const Op::groupResume& o) {
        co_await engine.mine.resume(o.group);
        co_return o.group;
    }
    asio::awaitable<Entity> operator()(const Op::groupReport& o) {
        co_await engine.mine.askReport(o.group);
        co_return o.group;
    }
    asio::awaitable<Entity> operator()(const Op::groupDelete& o) {
        co_await engine.mine.remove(o.group, o.removeWorktrees);
        co_return o.group;
    }

    asio::awaitable<Entity> operator()(const Op::setRemoteAccess& o) {
        co_await engine.remote.setAccess(o._0);
        co_return std::nullopt;
    }
    asio::awaitable<Entity> operator()(const Op::setRemoteRelay& o) {
        co_await engine.remote.setRelay(o._0);
        co_return std::nullopt;
    }
    asio::awaitable<Entity> operator()(const Op::beginPairing&) {
        engine.remote.beginPairing();
        co_return std::nullopt;
    }
    asio::awaitable<Entity> operator()(const Op::cancelPairing&) {
        engine.remote.closePairing("Pairing was cancelled on the Mac.");
        co_return std::nullopt;
    }
    asio::awaitable<Entity> operator()(const Op::answerPairing& o) {
        engine.remote.answerPairing(o.device, o.code, o.allow);
        co_return std::nullopt;
    }
    asio::awaitable<Entity> operator()(const Op::removeDevice& o) {
        engine.remote.removeDevice(o._0);
        co_return std::nullopt;
    }
};

// The operation and origin are taken by value and the handler object is a local, because the
// handlers hold references to them across their suspensions.
asio::awaitable<std::optional<UUID>> Engine::perform(CommandOp op, std::optional<std::string> origin) {
    Commands commands{*this, origin};
    std::optional<UUID> entity = co_await std::visit(commands, op.value);
    co_return entity;
}

void Engine::accept(const UUID& id) {
    standalone(id);
    TaskRecord record = task(id);
    if (record.state != TaskState::reviewReady) {
        throw HostError("Only a task that is ready for review can be accepted.");
    }
    // A task without any verification counts as not passed. It can still be accepted, but is
    // marked acceptedUnverified.
    bool passed = record.verification && record.verification->state == VerificationState::passed;
    record.acceptedUnverified = !passed;
    record.unread = false;
    // Nothing else goes with this move: the task in review has no run, and no group.
    record.enter(TaskState::accepted, now());
    record.activity.clear();
    commit(std::move(record));
    note(id, passed ? "Accepted by you. Checks passed." : "Accepted by you without passing checks.",
         ItemKind::system, ItemStatus::ok);
}

void Engine::rename(const UUID& id, const std::string& title) {
    standalone(id);
    TaskRecord record = task(id);
    // The trimmed view may point into title, so it is used only while title lives. A title of
    // nothing but blanks or newlines ends up empty and is refused.
    std::string_view trimmed = unicode::trimmed(title, unicode::isBlankOrNewline);
    if (trimmed.empty()) throw HostError("A task needs a title.");
    record.title = unicode::firstCharacters(trimmed, titleLimit);
    commit(std::move(record));
}

// Fields absent from the request stay as they are. All changes go into one copy, so when archiving
// is refused, a pin sent in the same request is not applied either.
void Engine::flag(const CommandOp::flag& flag) {
    TaskRecord record = task(flag.task);
    if (flag.pinned) record.pinned = *flag.pinned;
    if (flag.unread) record.unread = *flag.unread;
    if (flag.archived) {
        standalone(flag.task);
        if (*flag.archived && occupiesSlot(record.state))
            throw HostError("Stop the task before archiving it.");
        // Archiving also takes a waiting task out of the queued state. With 0 turns it becomes
        // cancelled, with 3 turns stopped, as it has already worked.
        if (*flag.archived && record.state == TaskState::queued) {
            record.state = record.turns == 0 ? TaskState::cancelled : TaskState::stopped;
            record.revision += 1;
        }
        record.archived = *flag.archived;
    }
    commit(std::move(record));
}

// The store is written first. If the transaction throws, the settings in memory keep their old
// values and both still agree.
void Engine::saveSettings(HostSettings next) {
    store.transaction([&] {
        store.save(next);
        store.bump();
    });
    settings = std::move(next);
}

asio::awaitable<void> Engine::updateSettings(HostSettings next) {
    next = settings.updatedWith(next);
    if (auto problem = next.problem()) throw HostError(*problem);
    // Must be compared before saveSettings, which moves next away and replaces the current
    // settings.
    bool agentsChanged = next.agents != settings.agents;
    saveSettings(std::move(next));
    if (agentsChanged) co_await refreshAgents();
    schedule();
}

void Engine::setQueuePaused(bool paused) {
    HostSettings next = settings;
    next.queuePaused = paused;
    saveSettings(std::move(next));
    schedule();
}

asio::awaitable<void> Engine::stopAll() {
    // Everything is stopped even when the store refuses a change; the command then fails with its sentence.
    std::optional<std::string> refused;
    // The IDs are collected first because each stop can suspend, and the map may change before the
    // loop goes on.
    std::vector<UUID> active;
    for (const auto& [id, group] : groups)
        if (group.isActive()) active.push_back(id);
    for (const UUID& id : active) {
        // A group that ended while others stopped is left alone: only the store's refusal fails the command.
        if (auto group = groups.find(id); group == groups.end() || !group->second.isActive()) continue;
        try {
            co_await mine.stop(id);
        } catch (const std::exception& error) {
            if (!refused) refused = error.what();
        }
    }
    // Built only after the groups have stopped, so tasks that ended along with their group are not
    // stopped a second time.
    std::vector<UUID> working;
    for (const auto& [id, record] : tasks) {
        if (inProgress(record.state)) working.push_back(id);
    }
    for (const UUID& id : working) {
        try {
            auto failure = co_await stop(id);
            // Keeps the first refusal. A returned refusal fails the command at the end, while an
            // exception from stop is passed over so the remaining tasks get their turn.
            if (!refused) refused = std::move(failure);
        } catch (const std::exception&) {
        }
    }
    if (refused) throw HostError(*refused);
}

} // namespace fb

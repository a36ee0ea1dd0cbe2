// Command execution with idempotent receipts per client, and the switch over every operation.

#include "FBEngine/Engine.hpp"

#include "FBCore/Unicode.hpp"

// g++ 12 pairs Asio's coroutine frame allocator with the wrong delete here (a false positive).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace fb {

namespace {

constexpr std::size_t titleLimit = 120;

std::string firstCharacters(std::string_view text, std::size_t count) {
    auto starts = unicode::characterStarts(text);
    if (starts.size() <= count) return std::string(text);
    return std::string(text.substr(0, starts[count]));
}

} // namespace

/// A command still being carried out: a repeat of it waits here for its receipt.
struct Engine::Pending {
    explicit Pending(asio::any_io_executor executor, std::string hash)
        : done(executor, asio::steady_timer::time_point::max()), hash(std::move(hash)) {}
    asio::steady_timer done;
    std::string hash;
    std::optional<Receipt> receipt;
};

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
    std::string hash;
    try {
        hash = Store::hash(command.op);
    } catch (const std::exception&) {
    }
    auto refusal = [&] {
        return Receipt{command.id, false, "This command ID was already used for a different request.", {}};
    };

    std::optional<std::pair<std::string, Receipt>> stored;
    try {
        stored = store.receipt(client, command.id);
    } catch (const std::exception&) {
    }
    if (stored) co_return stored->first == hash ? stored->second : refusal();

    auto key = std::make_pair(client, command.id);
    if (auto running = pending.find(key); running != pending.end()) {
        std::shared_ptr<Pending> first = running->second;
        if (first->hash != hash) co_return refusal();
        std::error_code ignored;
        while (!first->receipt)
            co_await first->done.async_wait(asio::redirect_error(asio::use_awaitable, ignored));
        co_return *first->receipt;
    }
    auto mine = std::make_shared<Pending>(executor(), hash);
    pending[key] = mine;

    Receipt receipt{command.id, true, "", {}};
    try {
        receipt.entity = co_await perform(command.op, origin);
    } catch (const std::exception& error) {
        receipt = Receipt{command.id, false, error.what(), {}};
    }
    try {
        store.save(receipt, client, hash);
    } catch (const std::exception& error) {
        log(std::string("could not save a receipt: ") + error.what());
    }
    mine->receipt = receipt;
    mine->done.cancel();
    pending.erase(key);
    co_return receipt;
}

const TaskRecord& Engine::task(const UUID& id) const {
    auto found = tasks.find(id);
    if (found == tasks.end()) throw HostError("That task no longer exists");
    return found->second;
}

void Engine::standalone(const UUID& id) const {
    auto found = tasks.find(id);
    if (found != tasks.end() && found->second.group) {
        throw HostError("This task belongs to a Mine group. Use the group's controls.");
    }
}

asio::awaitable<std::optional<UUID>> Engine::perform(CommandOp op, std::optional<std::string> origin) {
    using Op = CommandOp;
    std::optional<UUID> taskID = commandTask(op);
    auto& value = op.value;
    if (auto* o = std::get_if<Op::addProject>(&value)) co_return co_await addProject(o->path);
    if (auto* o = std::get_if<Op::updateProject>(&value)) co_return updateProject(o->_0);
    if (auto* o = std::get_if<Op::removeProject>(&value)) co_return removeProject(o->_0);
    if (auto* o = std::get_if<Op::createTask>(&value)) co_return createTask(o->_0);
    if (auto* o = std::get_if<Op::sendMessage>(&value)) {
        standalone(o->task);
        sendMessage(o->task, o->text);
    } else if (auto* o = std::get_if<Op::decide>(&value)) {
        co_await decide(o->task, o->approval, o->allow, origin);
    } else if (auto* o = std::get_if<Op::stop>(&value)) {
        co_await stop(o->task);
    } else if (auto* o = std::get_if<Op::resume>(&value)) {
        standalone(o->task);
        co_await resume(o->task);
    } else if (auto* o = std::get_if<Op::retry>(&value)) {
        standalone(o->task);
        retry(o->task);
    } else if (auto* o = std::get_if<Op::switchBack>(&value)) {
        co_await switchBack(o->task);
    } else if (auto* o = std::get_if<Op::verify>(&value)) {
        standalone(o->task);
        reverify(o->task);
    } else if (auto* o = std::get_if<Op::accept>(&value)) {
        accept(o->task);
    } else if (auto* o = std::get_if<Op::rename>(&value)) {
        rename(o->task, o->title);
    } else if (auto* o = std::get_if<Op::flag>(&value)) {
        flag(*o);
    } else if (auto* o = std::get_if<Op::deleteTask>(&value)) {
        standalone(o->task);
        co_await deleteTask(o->task, o->removeWorktree, o->deleteBranch);
    } else if (auto* o = std::get_if<Op::integrate>(&value)) {
        co_return integrate(o->project, o->tasks, o->title);
    } else if (auto* o = std::get_if<Op::updateSettings>(&value)) {
        co_await updateSettings(o->_0);
    } else if (auto* o = std::get_if<Op::setQueuePaused>(&value)) {
        setQueuePaused(o->_0);
    } else if (std::holds_alternative<Op::stopAll>(value)) {
        co_await stopAll();
    } else if (std::holds_alternative<Op::refreshAgents>(value)) {
        co_await refreshAgents();
    } else if (auto* o = std::get_if<Op::groupFlag>(&value)) {
        if (auto group = groups.find(o->group); group != groups.end()) {
            MineGroup changed = group->second;
            changed.unread = o->unread;
            save(std::move(changed));
        }
        co_return o->group;
    } else {
        // The phone link and the Mine group commands join with their subsystems.
        throw HostError("This command is not available in this version of Fern Bright.");
    }
    co_return taskID;
}

void Engine::accept(const UUID& id) {
    standalone(id);
    TaskRecord record = task(id);
    if (record.state != TaskState::reviewReady) {
        throw HostError("Only a task that is ready for review can be accepted.");
    }
    bool passed = record.verification && record.verification->state == VerificationState::passed;
    record.acceptedUnverified = !passed;
    record.unread = false;
    tasks[id] = record;
    note(id, passed ? "Accepted by you. Checks passed." : "Accepted by you without passing checks.",
         ItemKind::system, ItemStatus::ok);
    move(id, TaskState::accepted, "");
}

void Engine::rename(const UUID& id, const std::string& title) {
    standalone(id);
    TaskRecord record = task(id);
    std::string_view trimmed = unicode::trimmed(title, unicode::isBlankOrNewline);
    if (trimmed.empty()) throw HostError("A task needs a title.");
    record.title = firstCharacters(trimmed, titleLimit);
    save(std::move(record));
}

void Engine::flag(const CommandOp::flag& flag) {
    TaskRecord record = task(flag.task);
    if (flag.pinned) record.pinned = *flag.pinned;
    if (flag.unread) record.unread = *flag.unread;
    if (flag.archived) {
        standalone(flag.task);
        if (*flag.archived && occupiesSlot(record.state))
            throw HostError("Stop the task before archiving it.");
        if (*flag.archived && record.state == TaskState::queued) {
            record.state = record.turns == 0 ? TaskState::cancelled : TaskState::stopped;
            record.revision += 1;
        }
        record.archived = *flag.archived;
    }
    save(std::move(record));
}

void Engine::saveSettings() {
    store.save(settings);
    store.bump();
}

asio::awaitable<void> Engine::updateSettings(HostSettings next) {
    next = next.normalized();
    next.queuePaused = settings.queuePaused;
    next.remoteAccess = settings.remoteAccess;
    next.remotePort = settings.remotePort;
    next.remoteRelay = settings.remoteRelay;
    bool agentsChanged = next.agents != settings.agents;
    settings = std::move(next);
    saveSettings();
    if (agentsChanged) co_await refreshAgents();
    schedule();
}

void Engine::setQueuePaused(bool paused) {
    settings.queuePaused = paused;
    saveSettings();
    schedule();
}

asio::awaitable<void> Engine::stopAll() {
    // Group stops join with the Mine group engine.
    std::vector<UUID> working;
    for (const auto& [id, record] : tasks) {
        if (record.state == TaskState::queued || occupiesSlot(record.state)) working.push_back(id);
    }
    for (const UUID& id : working) {
        try {
            co_await stop(id);
        } catch (const std::exception&) {
        }
    }
}

} // namespace fb

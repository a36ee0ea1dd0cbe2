#include "AppModel.hpp"

#include <cmath>

namespace fb {

namespace {

constexpr std::int64_t pageSize = 300;

/// The reply's case, or none when the request failed or the reply is of another kind.
template <class Case>
asio::awaitable<std::optional<Case>> ask(std::shared_ptr<HostAPI> api, Request request) {
    try {
        auto response = co_await api->send(std::move(request));
        if (auto* found = std::get_if<Case>(&response.value)) co_return std::move(*found);
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
}

} // namespace

asio::awaitable<void> AppModel::loadEarlier() {
    if (!api_ || !selection() || items->empty()) co_return;
    const auto task = *selection();
    const auto before = items->front().seq;
    // Requests are built before the await: g++ 12 destroys a braced temporary inside a co_await twice.
    Request request{Request::timeline{task, before, pageSize}};
    auto page = co_await ask<Response::timeline>(api_, std::move(request));
    if (!page || selection() != task) co_return;
    // A second load that started before this one ended has already put its page in front.
    if (items->empty() || items->front().seq != before) co_return;
    auto next = std::move(page->_0);
    const bool full = static_cast<std::int64_t>(next.size()) == pageSize;
    next.insert(next.end(), items->begin(), items->end());
    items.set(std::move(next));
    hasEarlier.set(full);
}

std::string AppModel::diffStampOf(const TaskRecord& task) const {
    if (task.result && showsSavedResult(task.state)) return task.id.string() + "-" + task.result->head;
    auto step = static_cast<std::int64_t>(std::trunc(env.now().unixSeconds() / 4));
    return task.id.string() + "-live-" + std::to_string(step);
}

void AppModel::refreshDiffIfNeeded(bool force) {
    if (!showInspector()) return;
    auto task = inspected();
    if (!task || diffLoading()) return;
    auto stamp = diffStampOf(*task);
    if (!force && stamp == diffStamp()) return;
    // A live diff is asked again no sooner than it took to answer, so that one task's slow files keep the
    // service's git busy half the time at most.
    bool live = !(task->result && showsSavedResult(task->state));
    if (!force && live && now() < liveDiffNotBefore) return;
    diffStamp.set(stamp);
    diffLoading.set(true);
    spawn(loadDiff(task->id));
}

asio::awaitable<void> AppModel::loadDiff(UUID task) {
    if (api_) {
        Request request{Request::diff{task}};
        Date asked = now();
        auto reply = co_await ask<Response::diff>(api_, std::move(request));
        if (reply && reply->_0.live) liveDiffNotBefore = now().adding(now().secondsSince(asked));
        auto now = inspected();
        if (reply && now && now->id == task) diff.set(std::move(reply->_0));
    }
    diffLoading.set(false);
}

asio::awaitable<void> AppModel::loadCheckLog() {
    auto task = inspected();
    if (!api_ || !task) co_return;
    Request request{Request::verificationLog{task->id}};
    auto reply = co_await ask<Response::log>(api_, std::move(request));
    auto now = inspected();
    if (reply && now && now->id == task->id) checkLog.set(std::move(reply->_0));
}

asio::awaitable<void> AppModel::loadRepo(UUID project, std::shared_ptr<const Cancellation> cancel) {
    if (!api_) co_return;
    Request request{Request::repo{project}};
    auto reply = co_await ask<Response::repo>(api_, std::move(request));
    if (cancel && cancel->isCancelled()) co_return;
    if (reply)
        repos.mutate([&](auto& table) {
            auto [at, inserted] = table.try_emplace(project, reply->_0);
            if (inserted || at->second == reply->_0) return inserted;
            at->second = std::move(reply->_0);
            return true;
        });
}

asio::awaitable<void> AppModel::loadRemote() {
    if (!api_) co_return;
    Request request{Request::remote{}};
    auto reply = co_await ask<Response::remote>(api_, std::move(request));
    if (reply) remote.set(std::move(reply->_0));
}

} // namespace fb

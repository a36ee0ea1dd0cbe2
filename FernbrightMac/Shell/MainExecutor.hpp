#pragma once
// An Asio executor whose work runs on the Qt main thread, in the order it was posted; the model's
// coroutines run on it while sockets and timers run on a background io_context.

#include <asio/execution.hpp>
#include <asio/execution_context.hpp>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

class QObject;

namespace fb {

class MainExecutor;

/// Made on the main thread once the application object exists; work not run by its end is dropped.
/// Work is only ever freed on the main thread: freeing it may free what it holds (an engine whose thread
/// completed it), which must not happen on that thread.
class MainContext : public asio::execution_context {
public:
    struct Work {
        virtual ~Work() = default;
        virtual void run() = 0;
    };

    MainContext();
    ~MainContext();
    MainContext(const MainContext&) = delete;
    MainContext& operator=(const MainContext&) = delete;

    MainExecutor get_executor() noexcept;
    /// Callable from any thread.
    void post(std::unique_ptr<Work> work);
    /// Drops the work still queued, and any posted later. Work may hold I/O objects of another context,
    /// so its owner discards it while that context is still there. Work posted later from another thread
    /// is kept to be freed here: by `freeDroppedUntil`, else when the context goes.
    void discard();
    /// On the main thread, after `discard`: frees the work other threads post, as it comes, until `done`
    /// holds. What may still post here (an engine answering an abandoned request) ends before this
    /// returns when `done` waits for it.
    void freeDroppedUntil(const std::function<bool()>& done);

private:
    void freeDropped(std::unique_lock<std::mutex>& held);

    std::mutex lock;
    std::condition_variable droppedMore;
    QObject* receiver;
    std::thread::id mainThread;
    std::vector<std::unique_ptr<Work>> dropped;
};

class MainExecutor {
public:
    explicit MainExecutor(MainContext& context) noexcept : context(&context) {}

    asio::execution_context& query(asio::execution::context_t) const noexcept { return *context; }
    static constexpr asio::execution::blocking_t query(asio::execution::blocking_t) noexcept {
        return asio::execution::blocking.never;
    }
    MainExecutor require(asio::execution::blocking_t::never_t) const noexcept { return *this; }

    template <class F> void execute(F f) const {
        struct Call final : MainContext::Work {
            explicit Call(F f) : f(std::move(f)) {}
            void run() override { f(); }
            F f;
        };
        context->post(std::make_unique<Call>(std::move(f)));
    }

    friend bool operator==(const MainExecutor& a, const MainExecutor& b) noexcept {
        return a.context == b.context;
    }
    friend bool operator!=(const MainExecutor& a, const MainExecutor& b) noexcept {
        return a.context != b.context;
    }

private:
    MainContext* context;
};

inline MainExecutor MainContext::get_executor() noexcept {
    return MainExecutor(*this);
}

} // namespace fb

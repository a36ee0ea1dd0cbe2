#pragma once
// Shared pieces of the link tests: hex bytes, an io_context on its own thread and a clock moved by hand.

#include "FBLink/LinkBytes.hpp"
#include "FBLink/LinkClock.hpp"
#include "FBLink/LinkError.hpp"
#include "tests/Eventually.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>
#include <asio/use_future.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ostream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fb {
inline void PrintTo(const LinkError& error, std::ostream* out) {
    *out << "LinkError(" << static_cast<int>(error.kind()) << ": " << error.what() << ")";
}
} // namespace fb

namespace fb::test {

/// The bytes of hexadecimal text (either case; blanks ignored).
inline Bytes bytesOfHex(std::string_view text) {
    Bytes bytes;
    int high = -1;
    for (char c : text) {
        int v = c >= '0' && c <= '9'   ? c - '0'
                : c >= 'a' && c <= 'f' ? c - 'a' + 10
                : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                       : -1;
        if (v < 0) continue;
        if (high < 0) {
            high = v;
        } else {
            bytes.push_back(static_cast<std::uint8_t>(high * 16 + v));
            high = -1;
        }
    }
    return bytes;
}

inline Bytes bytesOf(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline std::string lowerHex(const Bytes& bytes) {
    std::string text = hex(bytes);
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

/// An io_context served by one thread until the object goes.
class IOThread {
public:
    IOThread() : work(asio::make_work_guard(io)), thread([this] { io.run(); }) {}
    ~IOThread() {
        work.reset();
        io.stop();
        thread.join();
    }

    /// Runs the operation on the io_context and waits for its result or its exception.
    template <class T> T run(asio::awaitable<T> operation) {
        return asio::co_spawn(io, std::move(operation), asio::use_future).get();
    }
    template <class T> std::future<T> start(asio::awaitable<T> operation) {
        return asio::co_spawn(io, std::move(operation), asio::use_future);
    }

    asio::io_context io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
};

/// A clock that moves only when the test moves it.
class ManualClock final : public LinkClock {
public:
    Date now() override {
        std::lock_guard guard(mutex);
        return wall;
    }

    std::unique_ptr<LinkTimer> after(const asio::any_io_executor& executor, double seconds,
                                     std::function<void()> fire) override {
        auto cancelled = std::make_shared<std::atomic<bool>>(false);
        std::lock_guard guard(mutex);
        timers.push_back({elapsed + seconds, seconds, executor, std::move(fire), cancelled});
        return std::make_unique<Handle>(cancelled);
    }

    /// Moves time on and fires every timer that came due, on its own executor.
    void advance(double seconds) {
        std::vector<Timer> due;
        {
            std::lock_guard guard(mutex);
            elapsed += seconds;
            wall = wall.adding(seconds);
            for (auto it = timers.begin(); it != timers.end();) {
                if (it->due <= elapsed + 1e-9) {
                    due.push_back(std::move(*it));
                    it = timers.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& timer : due)
            asio::post(timer.executor, [timer] {
                if (!*timer.cancelled) timer.fire();
            });
    }

    /// Forgets every timer, so that none outlives the io_context of its executor.
    void clear() {
        std::vector<Timer> dropped;
        std::lock_guard guard(mutex);
        dropped.swap(timers);
    }

    /// The lengths of the timers waiting now, in the order they were set.
    std::vector<double> waiting() {
        std::lock_guard guard(mutex);
        std::vector<double> lengths;
        for (const auto& timer : timers)
            if (!*timer.cancelled) lengths.push_back(timer.length);
        return lengths;
    }

    /// Waits (in real time) until a timer of this length waits.
    bool waitsFor(double length) {
        return eventually([&] {
            for (double l : waiting())
                if (l == length) return true;
            return false;
        });
    }

    Date wall = Date::fromUnixSeconds(1'800'000'000);

private:
    struct Timer {
        double due;
        double length;
        asio::any_io_executor executor;
        std::function<void()> fire;
        std::shared_ptr<std::atomic<bool>> cancelled;
    };
    class Handle final : public LinkTimer {
    public:
        explicit Handle(std::shared_ptr<std::atomic<bool>> cancelled) : cancelled(std::move(cancelled)) {}
        ~Handle() override { *cancelled = true; }
        void cancel() override { *cancelled = true; }

    private:
        std::shared_ptr<std::atomic<bool>> cancelled;
    };

    std::mutex mutex;
    double elapsed = 0;
    std::vector<Timer> timers;
};

} // namespace fb::test

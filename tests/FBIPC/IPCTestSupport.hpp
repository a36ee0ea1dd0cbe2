#pragma once
// Shared pieces of the IPC tests: a private runtime folder for the service sockets and an io_context running
// on its own thread.

#include "tests/Eventually.hpp"
#include "tests/TempFolder.hpp"

#include <asio/co_spawn.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/use_future.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace fb::test {

/// Points XDG_RUNTIME_DIR at a private folder inside `root` for as long as it lives.
class RuntimeFolder {
public:
    explicit RuntimeFolder(const std::filesystem::path& root) : path(root / "run") {
        std::filesystem::create_directory(path);
        ::chmod(path.c_str(), 0700);
        ::setenv("XDG_RUNTIME_DIR", path.c_str(), 1);
    }
    ~RuntimeFolder() { ::unsetenv("XDG_RUNTIME_DIR"); }

    std::filesystem::path path;
};

/// An io_context served by one thread until the object goes.
class IOThread {
public:
    IOThread() : work(asio::make_work_guard(io)), thread([this] { io.run(); }) {}
    ~IOThread() { stop(); }

    /// Ends the thread; the io_context stays, so objects made on it can still be destroyed.
    void stop() {
        if (!thread.joinable()) return;
        work.reset();
        io.stop();
        thread.join();
    }

    /// Runs the operation on the io_context and waits for its result or its exception.
    template <class T> T run(asio::awaitable<T> operation) {
        return asio::co_spawn(io, std::move(operation), asio::use_future).get();
    }

    asio::io_context io;

private:
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
};

} // namespace fb::test

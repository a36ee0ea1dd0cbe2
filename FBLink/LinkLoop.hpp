#pragma once
// The link's own event loop: an io_context served by one thread, so that link I/O and cryptography never
// run on the engine's thread.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <thread>

namespace fb {

class LinkLoop {
public:
    LinkLoop();
    /// Stops the loop and joins its thread; work still queued is dropped.
    ~LinkLoop();
    LinkLoop(const LinkLoop&) = delete;
    LinkLoop& operator=(const LinkLoop&) = delete;

    asio::any_io_executor executor() { return context.get_executor(); }

private:
    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
};

} // namespace fb

#pragma once
// The link's own event loop: an io_context served by one thread, so that link I/O and cryptography never
// run on the engine's thread.

#include <asio/any_io_executor.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>

#include <memory>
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

    /// Stops the loop at once and frees it only when `other` is destroyed, after every handler still
    /// queued there: those may hold work of this loop, which must exist to be dropped.
    static void outlive(std::unique_ptr<LinkLoop> loop, asio::execution_context& other);

private:
    /// Stops the loop and joins its thread; queued work stays until the loop goes.
    void halt();

    asio::io_context context;
    asio::executor_work_guard<asio::io_context::executor_type> work;
    std::thread thread;
};

} // namespace fb

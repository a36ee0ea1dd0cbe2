/*
 * Reads the computer's name and keeps it current through an inotify watch on a folder. The
 * constructor reads once, then starts a chain of asynchronous reads in which each handler parses a
 * batch of events, rereads the name if needed and queues the next read. The handlers share
 * ownership of the Watch, so its buffer outlives the ComputerName until the last handler has run.
 */
#include "FBEngine/ComputerName.hpp"

#include "FBCore/SafeFile.hpp"

#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <sstream>

namespace fb {

namespace {

constexpr std::uint64_t machineInfoLimit = 64 * 1024;

/// PRETTY_HOSTNAME of a machine-info text, its quotes taken off; empty when it has none.
std::string prettyName(const std::string& text) {
    std::istringstream lines(text);
    const std::string key = "PRETTY_HOSTNAME=";
    // The key must start the line. PRETTY_HOSTNAME="Den" gives Den, a lone quote stays as it is,
    // and an empty value lets the search go on to later lines.
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with(key)) continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        if (!value.empty()) return value;
    }
    return "";
}

bool namesTheName(std::string_view file) {
    return file == "machine-info" || file == "hostname";
}

} // namespace

ComputerName::ComputerName(const asio::any_io_executor& executor, std::filesystem::path folder)
    : watch(std::make_shared<Watch>(
          Watch{std::move(folder), asio::posix::stream_descriptor(executor), {}, {}})) {
    // Reading before the watch is set up gives a name even when inotify is not available.
    watch->read();
    int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) return;
    // The stream descriptor owns fd from here on, so closing it also ends the watch.
    watch->events.assign(fd);
    // The folder is watched and not the files, because a file replaced by a rename is a new inode
    // that a watch on the old one would miss.
    if (::inotify_add_watch(fd, watch->folder.c_str(),
                            IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE) < 0) {
        watch->events.close();
        return;
    }
    Watch::await(watch);
}

ComputerName::~ComputerName() {
    std::error_code ignored;
    // Closing cancels the pending read; its handler then sees an error and returns without
    // queueing another.
    watch->events.close(ignored);
}

void ComputerName::Watch::read() {
    // Read through the safe opener: a FIFO there never stops the engine.
    name = prettyName(SafeFile::tryRead(folder / "machine-info", machineInfoLimit).value_or(""));
    if (!name.empty()) return;
    // gethostname may leave a truncated name without a terminator; the spare zeroed byte supplies
    // it.
    char host[HOST_NAME_MAX + 1] = {};
    name = ::gethostname(host, sizeof host - 1) == 0 ? host : "";
}

void ComputerName::Watch::await(std::shared_ptr<Watch> watch) {
    // These references are taken before the pointer moves into the handler. They point into the
    // Watch, which the handler keeps alive.
    auto& events = watch->events;
    auto& buffer = watch->buffer;
    events.async_read_some(
        asio::buffer(buffer), [watch = std::move(watch)](std::error_code error, std::size_t count) {
            if (error) return;
            bool changed = false;
            // Records vary in length: a 16-byte header with len 16 puts the next one at offset 32.
            for (std::size_t at = 0; at + sizeof(inotify_event) <= count;) {
                inotify_event event;
                // Copied out because the char buffer promises no alignment for the struct.
                std::memcpy(&event, watch->buffer.data() + at, sizeof event);
                const char* name = watch->buffer.data() + at + sizeof event;
                // The kernel pads the name with zero bytes up to len, so strnlen finds its real
                // end.
                if (event.len > 0 && namesTheName(std::string_view(name, ::strnlen(name, event.len))))
                    changed = true;
                // A full queue may have dropped the event that mattered.
                if (event.mask & IN_Q_OVERFLOW) changed = true;
                at += sizeof event + event.len;
            }
            if (changed) watch->read();
            await(std::move(watch));
        });
}

} // namespace fb

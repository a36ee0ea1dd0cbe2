#pragma once
// The computer's name as the app and phones see it: PRETTY_HOSTNAME of machine-info, else the host name.
// It is read once when made and again whenever machine-info or hostname in its folder changes (an inotify
// watch on the owner's executor), never for each request.

#include <asio/any_io_executor.hpp>
#include <asio/posix/stream_descriptor.hpp>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

namespace fb {

class ComputerName {
public:
    /// Reads the name and watches the folder on the executor; without a watch the name read now stays.
    explicit ComputerName(const asio::any_io_executor& executor, std::filesystem::path folder = "/etc");
    /// Ends the watch; made and destroyed where the executor runs no handler meanwhile.
    ~ComputerName();
    ComputerName(const ComputerName&) = delete;
    ComputerName& operator=(const ComputerName&) = delete;

    /// The name as last read; on the executor.
    const std::string& current() const { return watch->name; }

private:
    struct Watch {
        std::filesystem::path folder;
        asio::posix::stream_descriptor events;
        std::array<char, 4096> buffer{};
        std::string name;

        void read();
        static void await(std::shared_ptr<Watch> watch);
    };

    std::shared_ptr<Watch> watch;
};

} // namespace fb

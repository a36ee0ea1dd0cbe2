#pragma once
// One copy of the app per variant. The first copy holds a lock and listens on a socket private to the
// user; a later copy hands its folders to it, waits for its answer, and ends. What the listener holds for
// its peers is bounded: a few connections at once, each for a few seconds.

#include "FBIPC/IPCService.hpp"
#include "FBIPC/IPCSocket.hpp"

#include <QLocalServer>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace fb {

class SingleInstance {
public:
    /// The folders another copy was started with, as absolute paths; often none.
    using Received = std::function<void(std::vector<std::filesystem::path>)>;

    struct Limits {
        /// Hand-overs served at once; a connection past these is closed as soon as it is accepted.
        std::size_t connections = 16;
        /// The time a hand-over may take from its connection to its end; then it is closed unread.
        std::chrono::milliseconds handOver{5000};
    };

    /// The socket beside the background service's, named after the app's identifier. Throws HostError
    /// for a variant that cannot name a socket or a folder that is not private.
    explicit SingleInstance(const LocalService& service);
    SingleInstance(const LocalService& service, Limits limits);

    /// True when this copy is the first: later copies' folders then reach `received`. Otherwise hands the
    /// folders to the first copy and returns false; throws HostError when the first copy does not confirm
    /// that it took them.
    bool claim(const std::vector<std::filesystem::path>& folders, Received received);

    /// The folders of one hand-over, read back; also the form `claim` sends.
    static std::vector<std::filesystem::path> decode(const QByteArray& bytes);
    static QByteArray encode(const std::vector<std::filesystem::path>& folders);

private:
    void accept();

    std::filesystem::path socket;
    Limits limits;
    std::optional<SocketLock> lock;
    QLocalServer server;
    Received received;
    std::size_t served = 0; ///< connections held now
};

} // namespace fb

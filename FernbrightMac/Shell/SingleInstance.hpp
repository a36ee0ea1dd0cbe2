#pragma once
// One copy of the app per variant. The first copy holds a lock and listens on a socket private to the
// user; a later copy hands its folders to it and ends.

#include "FBIPC/IPCService.hpp"
#include "FBIPC/IPCSocket.hpp"

#include <QLocalServer>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace fb {

class SingleInstance {
public:
    /// The folders another copy was started with, as absolute paths; often none.
    using Received = std::function<void(std::vector<std::filesystem::path>)>;

    /// The socket beside the background service's, named after the app's identifier. Throws HostError
    /// for a variant that cannot name a socket or a folder that is not private.
    explicit SingleInstance(const LocalService& service);

    /// True when this copy is the first: later copies' folders then reach `received`. Otherwise hands the
    /// folders to the first copy and returns false; throws HostError when it cannot be reached.
    bool claim(const std::vector<std::filesystem::path>& folders, Received received);

    /// The folders of one hand-over, read back; also the form `claim` sends.
    static std::vector<std::filesystem::path> decode(const QByteArray& bytes);
    static QByteArray encode(const std::vector<std::filesystem::path>& folders);

private:
    void accept();

    std::filesystem::path socket;
    std::optional<SocketLock> lock;
    QLocalServer server;
    Received received;
};

} // namespace fb

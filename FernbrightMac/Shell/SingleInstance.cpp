#include "SingleInstance.hpp"

#include "FBCore/HostError.hpp"

#include <QLocalSocket>
#include <QTimer>

#include <unistd.h>

namespace fb {

namespace {

/// A hand-over carries paths, not files: anything longer is not one.
constexpr qint64 largestHandOver = 1 << 20;
/// How long a later copy waits for the first one.
constexpr int handOverMilliseconds = 5000;

/// The first copy's answer once it has taken a hand-over whole.
constexpr char tookThem = '\0';

/// What one peer has sent so far. Only a hand-over that arrived whole is taken; any other is dropped
/// when its connection ends, and its sender, left without an answer, says so.
struct HandOver {
    QByteArray bytes;
    bool taken = false;

    /// The folders once their end has arrived: an empty one, so one NUL alone or two in a row.
    bool whole() const { return bytes == QByteArray(1, '\0') || bytes.endsWith(QByteArray(2, '\0')); }
};

LocalService appSocketName(const LocalService& service) {
    // The app's socket takes the app's identifier where the service's takes the service's name.
    LocalService app = service;
    app.name = service.clientID;
    return app;
}

} // namespace

SingleInstance::SingleInstance(const LocalService& service) : SingleInstance(service, Limits{}) {}

SingleInstance::SingleInstance(const LocalService& service, Limits limits)
    : socket(socketPath(appSocketName(service))), limits(limits) {}

bool SingleInstance::claim(const std::vector<std::filesystem::path>& folders, Received handler) {
    try {
        lock.emplace(socket);
    } catch (const HostError&) {
        QLocalSocket first;
        first.connectToServer(QString::fromStdString(socket.string()));
        if (!first.waitForConnected(handOverMilliseconds))
            throw HostError("Fern Bright is already open but does not answer.");
        first.write(encode(folders));
        // A first copy that closed the connection unread (busy with other peers, say) never answers.
        char answer = 1;
        bool answered = first.waitForReadyRead(handOverMilliseconds) && first.read(&answer, 1) == 1;
        first.abort();
        if (!answered || answer != tookThem)
            throw HostError("Fern Bright is already open but does not answer.");
        return false;
    }
    received = std::move(handler);
    // A socket left by a copy that ended without closing it is replaced.
    QLocalServer::removeServer(QString::fromStdString(socket.string()));
    server.setSocketOptions(QLocalServer::UserAccessOption);
    if (!server.listen(QString::fromStdString(socket.string())))
        throw HostError(server.errorString().toStdString());
    QObject::connect(&server, &QLocalServer::newConnection, &server, [this] { accept(); });
    return true;
}

void SingleInstance::accept() {
    while (auto* peer = server.nextPendingConnection()) {
        QObject::connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
        if (served >= limits.connections ||
            peerUser(static_cast<int>(peer->socketDescriptor())) != ::getuid()) {
            peer->abort();
            continue;
        }
        ++served;
        QObject::connect(peer, &QObject::destroyed, &server, [this] { --served; });
        auto handOver = std::make_shared<HandOver>();
        // A peer that has not finished its hand-over in time is closed without it.
        auto* deadline = new QTimer(peer);
        deadline->setSingleShot(true);
        QObject::connect(deadline, &QTimer::timeout, peer, [peer] { peer->abort(); });
        deadline->start(limits.handOver);
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [this, peer, deadline, handOver] {
            if (handOver->taken) return;
            handOver->bytes.append(peer->readAll());
            if (handOver->bytes.size() > largestHandOver) {
                peer->abort();
                return;
            }
            if (!handOver->whole()) return;
            handOver->taken = true;
            deadline->stop();
            peer->write(&tookThem, 1);
            peer->disconnectFromServer();
            if (received) received(decode(handOver->bytes));
        });
    }
}

QByteArray SingleInstance::encode(const std::vector<std::filesystem::path>& folders) {
    QByteArray bytes;
    for (const auto& folder : folders) {
        if (folder.empty()) continue;
        bytes.append(folder.native().data(), static_cast<qsizetype>(folder.native().size()));
        bytes.append('\0');
    }
    // An empty folder ends the list, so the first copy knows it has all of it.
    bytes.append('\0');
    return bytes;
}

std::vector<std::filesystem::path> SingleInstance::decode(const QByteArray& bytes) {
    std::vector<std::filesystem::path> folders;
    for (const auto& part : bytes.split('\0'))
        if (!part.isEmpty()) folders.emplace_back(part.toStdString());
    return folders;
}

} // namespace fb

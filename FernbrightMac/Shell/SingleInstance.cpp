#include "SingleInstance.hpp"

#include "FBCore/HostError.hpp"

#include <QLocalSocket>

#include <unistd.h>

namespace fb {

namespace {

/// A hand-over carries paths, not files: anything longer is not one.
constexpr qint64 largestHandOver = 1 << 20;
constexpr int handOverMilliseconds = 5000;

LocalService appSocketName(const LocalService& service) {
    // The app's socket takes the app's identifier where the service's takes the service's name.
    LocalService app = service;
    app.name = service.clientID;
    return app;
}

} // namespace

SingleInstance::SingleInstance(const LocalService& service) : socket(socketPath(appSocketName(service))) {}

bool SingleInstance::claim(const std::vector<std::filesystem::path>& folders, Received handler) {
    try {
        lock.emplace(socket);
    } catch (const HostError&) {
        QLocalSocket first;
        first.connectToServer(QString::fromStdString(socket.string()));
        if (!first.waitForConnected(handOverMilliseconds))
            throw HostError("Fern Bright is already open but does not answer.");
        first.write(encode(folders));
        first.disconnectFromServer();
        if (first.state() != QLocalSocket::UnconnectedState) first.waitForDisconnected(handOverMilliseconds);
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
        if (peerUser(static_cast<int>(peer->socketDescriptor())) != ::getuid()) {
            peer->abort();
            continue;
        }
        auto bytes = std::make_shared<QByteArray>();
        QObject::connect(peer, &QLocalSocket::readyRead, peer, [peer, bytes] {
            bytes->append(peer->readAll());
            if (bytes->size() > largestHandOver) peer->abort();
        });
        QObject::connect(peer, &QLocalSocket::disconnected, &server, [this, peer, bytes] {
            bytes->append(peer->readAll());
            if (bytes->size() <= largestHandOver && received) received(decode(*bytes));
        });
    }
}

QByteArray SingleInstance::encode(const std::vector<std::filesystem::path>& folders) {
    QByteArray bytes;
    for (const auto& folder : folders) {
        bytes.append(folder.native().data(), static_cast<qsizetype>(folder.native().size()));
        bytes.append('\0');
    }
    return bytes;
}

std::vector<std::filesystem::path> SingleInstance::decode(const QByteArray& bytes) {
    std::vector<std::filesystem::path> folders;
    for (const auto& part : bytes.split('\0'))
        if (!part.isEmpty()) folders.emplace_back(part.toStdString());
    return folders;
}

} // namespace fb

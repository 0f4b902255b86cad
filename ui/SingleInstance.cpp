#include "ui/SingleInstance.h"

#include "platform/SystemLog.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {
constexpr char kShow[] = "show\n";
constexpr int kWaitMs = 2000;
} // namespace

SingleInstance::SingleInstance(QString path, QObject* parent)
    : QObject(parent), socketPath(path.isEmpty() ? defaultPath() : std::move(path)) {}

SingleInstance::~SingleInstance() {
    if (server)
        server->close();
}

QString SingleInstance::defaultPath() {
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::tempPath();
    return folder + QStringLiteral("/moxtrel-") + QString::number(::getuid());
}

bool SingleInstance::notifyPrimary() const {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kWaitMs))
        return false;
    socket.write(kShow);
    const bool sent = socket.waitForBytesWritten(kWaitMs);
    socket.disconnectFromServer();
    return sent;
}

bool SingleInstance::becomePrimary() {
    if (notifyPrimary())
        return false;
    server = new QLocalServer(this);
    // Only this user may connect.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(socketPath)) {
        // Nobody answered on it: a socket left behind by a client that died.
        QLocalServer::removeServer(socketPath);
        if (!server->listen(socketPath)) {
            platform::systemLog("Single instance: cannot listen on " + socketPath.toStdString() + ": " +
                                server->errorString().toStdString());
            return true;
        }
    }
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                if (peer->readAll().contains("show"))
                    emit activationRequested();
                peer->disconnectFromServer();
            });
        }
    });
    return true;
}

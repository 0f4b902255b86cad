#include "ui/SingleInstance.h"

#include "platform/SystemLog.h"
#include "support/CUtilBridge.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {
constexpr char kShow[] = "show\n";
constexpr int kWaitMs = 2000;

// A folder only this user can reach: owned by the user, nobody else allowed in.
bool usersAlone(const QString& folder) {
    struct stat info {};
    return ::stat(folder.toLocal8Bit().constData(), &info) == 0 && S_ISDIR(info.st_mode) &&
           info.st_uid == ::getuid() && (info.st_mode & 077) == 0;
}

// The other end of a connected local socket runs as this user.
bool peerIsThisUser(qintptr descriptor) {
    ucred peer{};
    socklen_t size = sizeof peer;
    return descriptor >= 0 &&
           ::getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0 &&
           peer.uid == ::getuid();
}
} // namespace

SingleInstance::SingleInstance(QString path, QObject* parent)
    : QObject(parent), socketPath(path.isEmpty() ? defaultPath() : std::move(path)) {}

SingleInstance::~SingleInstance() {
    if (server)
        server->close();
}

QString SingleInstance::defaultPath() {
    // Never a fixed name in a folder others can write to: another user could
    // listen there first and keep this client from starting.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && usersAlone(runtime))
        return runtime + QStringLiteral("/moxtrel-") + QString::number(::getuid());
    const std::string data = CUtilBridge::appSupportPath("");
    CUtilBridge::makeOwnerOnly(data);
    if (!runtime.isEmpty())
        platform::systemLog("Single instance: " + runtime.toStdString() +
                            " is not this user's alone; the socket is in " + data);
    return QString::fromStdString(data) + QStringLiteral("/instance");
}

bool SingleInstance::notifyPrimary() const {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kWaitMs))
        return false;
    if (!peerIsThisUser(socket.socketDescriptor())) {
        platform::systemLog("Single instance: " + socketPath.toStdString() +
                            " is another user's socket, not this user's client");
        socket.abort();
        return false;
    }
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
        // Nobody of this user answered on it: a socket left behind by a client that died.
        QLocalServer::removeServer(socketPath);
        if (!server->listen(socketPath)) {
            platform::systemLog("Single instance: cannot listen on " + socketPath.toStdString() + ": " +
                                server->errorString().toStdString());
            return true;
        }
    }
    connect(server, &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* peer = server->nextPendingConnection()) {
            if (!peerIsThisUser(peer->socketDescriptor())) {
                peer->abort();
                peer->deleteLater();
                continue;
            }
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

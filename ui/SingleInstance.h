#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// One client per user: the first launch listens on a local socket in a
// folder only this user can use (the runtime folder, else the data folder); a
// later launch tells it to show its window and ends. Either end ignores a
// peer that runs as another user.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // Empty name: "moxtrel-<uid>" in $XDG_RUNTIME_DIR when it is this user's
    // alone, else "instance" in the data folder.
    explicit SingleInstance(QString socketPath = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when no other instance answered and this one now listens.
    bool becomePrimary();
    // Asks a running instance to show itself; true when one took the message.
    bool notifyPrimary() const;
    const QString& path() const { return socketPath; }
    static QString defaultPath();

signals:
    void activationRequested();

private:
    QString socketPath;
    QLocalServer* server = nullptr;
};

#pragma once

#include "tests/common/ChildProcess.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

// A private D-Bus session bus: its own dbus-daemon in a folder of its own,
// ended with the object.
class DBusSession {
public:
    enum class Config {
        Bare,    // a configuration of its own: no service activation, eavesdropping allowed
        Session, // the system's usual session configuration, listening at <folder>/bus
    };
    explicit DBusSession(Config config = Config::Bare);
    ~DBusSession();
    DBusSession(const DBusSession&) = delete;
    DBusSession& operator=(const DBusSession&) = delete;

    // The bus address, or empty when the daemon did not come up.
    const std::string& address() const { return busAddress; }
    // The bus's own folder (mode 0700), removed with the object.
    std::string folderPath() const { return folder.path().toStdString(); }

    // A bare bus only: these policy rules (such as <deny own_prefix="..."/>)
    // after its own, in force when this returns; empty rules lift them again.
    bool setPolicyRules(const std::string& rules);

private:
    QTemporaryDir folder;
    QString configPath;
    std::unique_ptr<ChildProcess> daemon;
    std::string busAddress;
};

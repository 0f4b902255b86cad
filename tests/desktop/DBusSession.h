#pragma once

#include "tests/capture/ChildProcess.h"

#include <QTemporaryDir>

#include <memory>
#include <string>

// A private D-Bus session bus for one test: its own dbus-daemon with a
// configuration of its own (no service activation), ended with the object.
class DBusSession {
public:
    DBusSession();
    ~DBusSession();

    // The bus address, or empty when the daemon did not come up.
    const std::string& address() const { return busAddress; }

private:
    QTemporaryDir folder;
    std::unique_ptr<ChildProcess> daemon;
    std::string busAddress;
};

// Waits for gnome-shell's start-up as the client does, reading this machine's
// journal, with that journal taken from a folder: run in a user and mount
// namespace of its own (unshare --user --map-root-user --mount), it hides the
// journals of the machine and mounts the folder where journald keeps the
// journal on disk. Prints every log line as it is logged, then "called" when
// the wait is over.
//
// Arguments: the folder, the shell's pid, the patience in milliseconds.
#include "capture/GnomeShellStartup.h"
#include "platform/SystemLog.h"

#include <QCoreApplication>

#include <sys/mount.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

int failed(const std::string& what) {
    std::printf("probe: %s: %s\n", what.c_str(), std::strerror(errno));
    return 3;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::printf("probe: usage: journal-probe FOLDER SHELL-PID PATIENCE-MS\n");
        return 2;
    }
    const std::string folder = argv[1];
    for (const char* place : {"/run/log", "/var/log"}) {
        struct stat info {};
        if (::stat(place, &info) == 0 && ::mount("none", place, "tmpfs", 0, nullptr) != 0)
            return failed(std::string("cannot hide ") + place);
    }
    if (::mkdir("/var/log/journal", 0755) != 0)
        return failed("cannot make /var/log/journal");
    if (::mount(folder.c_str(), "/var/log/journal", nullptr, MS_BIND, nullptr) != 0)
        return failed("cannot mount " + folder);

    platform::setLogSink([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    QCoreApplication application(argc, argv);
    GnomeShellStartup startup({}, std::chrono::milliseconds(std::stol(argv[3])));
    startup.whenStarted(static_cast<pid_t>(std::stol(argv[2])), [] {
        std::printf("called\n");
        std::fflush(stdout);
        QCoreApplication::quit();
    });
    return application.exec();
}

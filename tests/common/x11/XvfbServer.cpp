/*
 * Spawns Xvfb with -displayfd on a pipe and turns the number it writes there into a ":N" display
 * name; screens are numbered by position.
 */
#include "tests/common/x11/XvfbServer.h"

#include <unistd.h>

XvfbServer::XvfbServer(const std::vector<std::string>& screens, const std::vector<std::string>& extra) {
    int fds[2];
    if (pipe(fds) != 0)
        return;
    std::vector<std::string> argv = {"Xvfb",      "-displayfd", std::to_string(fds[1]),
                                     "-nolisten", "tcp",        "-noreset"};
    for (size_t i = 0; i < screens.size(); ++i)
        argv.insert(argv.end(), {"-screen", std::to_string(i), screens[i]});
    argv.insert(argv.end(), extra.begin(), extra.end());
    process = std::make_unique<ChildProcess>(argv);
    // Closed here so the read ends at end of file if Xvfb exits without writing.
    close(fds[1]);
    // The server writes its display number once it accepts connections.
    const std::string number = readReadyLine(*process, fds[0]);
    if (!number.empty())
        name = ":" + number;
}

XvfbServer::~XvfbServer() = default;

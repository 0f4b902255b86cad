/*
 * Maps a window from a second connection with WM_CLASS instance "other" and class "Other", syncs,
 * then moves the pointer with xdotool.
 */
#include "tests/common/x11/OtherClientWindow.h"

#include "tests/common/ChildProcess.h"

OtherClientWindow::OtherClientWindow(const std::string& display) : client(display) {
    window = client.createWindow(true, std::string("other\0Other\0", 12));
    client.sync();
    ChildProcess::run({"xdotool", "mousemove", "--sync", "400", "300"}, display);
}

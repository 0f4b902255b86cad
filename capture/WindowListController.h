#pragma once

#include "capture/WindowArrayController.h"
#include "platform/WindowServer.h"

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The capture window's window list: the display's windows as rows (the
// content of its array controller, with their selection) and the shots of
// listed windows, read from the X display through its own connection.
class WindowListController {
public:
    // Empty: the display that $DISPLAY names.
    explicit WindowListController(std::string displayName = {});
    ~WindowListController();
    WindowListController(const WindowListController&) = delete;
    WindowListController& operator=(const WindowListController&) = delete;

    WindowArrayController* arrayController() { return &rows; }

    // From now on the display's windows keep their own content, ready for a shot of any of them even
    // once covered: a window redirected only at its shot would still hold what covered it. Asked for
    // when the capture window opens, not at launch, since it has the X server draw every window
    // off-screen for the rest of the run.
    void keepWindowContents();
    // The window list, with the list options, as the array controller's content.
    void updateWindowList(std::uint32_t listOptions);
    // The rows' window ids in "windowOrder" order.
    static std::vector<std::uint32_t> newWindowListFromSelection(QList<WindowRow> rows);

    // The shots; null when the display gives none.
    QImage singleWindowImage(const platform::WindowRect& bounds, std::uint32_t listOption,
                             std::uint32_t windowId, std::uint32_t imageOptions);
    QImage multiWindowImage(const platform::WindowRect& bounds, const std::vector<std::uint32_t>& windowIds,
                            std::uint32_t imageOptions);

private:
    struct WindowServer;
    WindowArrayController rows;
    std::unique_ptr<WindowServer> windows;
};

#pragma once

#include "platform/WindowServer.h"
#include "platform/x11/X11Display.h"

#include <cstdint>
#include <vector>

namespace platform {

// The window list of an X display, as the capture window asks for it:
// - Order: front to back. With an EWMH window manager, its clients in
//   _NET_CLIENT_LIST_STACKING (bottom to top) reversed; without one, the root's
//   children (bottom to top) reversed.
// - OnScreenOnly (1): viewable windows only; without it, minimised managed
//   windows and (without a window manager) unmapped top-level windows too.
// - ExcludeDesktopElements (16): leaves out windows of type _NET_WM_WINDOW_TYPE_DESKTOP.
// - Sharing state 0: an InputOnly window, which has no content.
// - Owner name: the class part of WM_CLASS, as valid UTF-8 on one line; none
//   without WM_CLASS. Owner pid: _NET_WM_PID; none without it.
// - Bounds: root coordinates, with the frame of _NET_FRAME_EXTENTS (else the
//   window's own border). Number: the X window id (the client window).
// - Layer, from the EWMH type, else the state (layerOf).
// The options 2, 4 and 8 only matter to shots (X11WindowShot).
class X11WindowList {
public:
    // A listed window as the shots need it.
    struct Listed {
        WindowInfo info;
        std::uint32_t topLevel = 0; // the root's child that holds it (its frame, or itself)
        WindowRect topLevelBounds;  // that child's outer rectangle, in root coordinates
        WindowRect contentBounds;   // the window's own area, without the frame
        std::uint8_t depth = 0;
    };

    // Layers: desktop -20; below (_NET_WM_STATE_BELOW) -1; normal 0; above
    // (_NET_WM_STATE_ABOVE) 3; dock 20; notification 25; menus 101; tooltip 200; drag and drop 500.
    static constexpr int kDesktopLayer = -20, kBelowLayer = -1, kNormalLayer = 0, kAboveLayer = 3,
                         kDockLayer = 20, kNotificationLayer = 25, kMenuLayer = 101, kTooltipLayer = 200,
                         kDragLayer = 500;

    explicit X11WindowList(X11Display& display);

    WindowList copyWindowInfo(std::uint32_t options);
    // Also the windows' frames and depths; error set when the display is not there.
    std::vector<Listed> listed(std::uint32_t options, std::string* error = nullptr);

    // The layer of a window of the EWMH type (the type's name without
    // "_NET_WM_WINDOW_TYPE_", empty when none) and the EWMH states (names
    // without "_NET_WM_STATE_").
    static int layerOf(const std::string& type, const std::vector<std::string>& states);

private:
    X11Display& display;
};

} // namespace platform

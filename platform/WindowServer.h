#pragma once

#include <algorithm>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

// What the capture window asks of the window server, in the window server's own
// terms: a window list with options, and images composited from windows. The
// X11 meaning of each option is written down where it is implemented
// (X11WindowList, X11WindowShot). No Qt here.
namespace platform {

// Window-list options; 1 and 16 filter, 2, 4 and 8 pick windows relative to a reference window.
namespace WindowListOption {
constexpr std::uint32_t All = 0;
constexpr std::uint32_t OnScreenOnly = 1;
constexpr std::uint32_t OnScreenAboveWindow = 2;
constexpr std::uint32_t OnScreenBelowWindow = 4;
constexpr std::uint32_t IncludingWindow = 8;
constexpr std::uint32_t ExcludeDesktopElements = 16;
} // namespace WindowListOption

// Image options of a window shot.
namespace WindowImageOption {
constexpr std::uint32_t Default = 0;
constexpr std::uint32_t BoundsIgnoreFraming = 1;
constexpr std::uint32_t ShouldBeOpaque = 2;
constexpr std::uint32_t OnlyShadows = 4;
} // namespace WindowImageOption

// A rectangle in root-window coordinates, with two special values: the null
// rectangle (a shot cut to the windows it takes) and the infinite one (the whole desktop).
struct WindowRect {
    double x = 0, y = 0, width = 0, height = 0;

    static WindowRect null() {
        const double inf = std::numeric_limits<double>::infinity();
        return {inf, inf, 0, 0};
    }
    static WindowRect infinite() {
        const double big = std::numeric_limits<double>::max();
        return {-big / 2, -big / 2, big, big};
    }
    bool isNull() const { return x == std::numeric_limits<double>::infinity(); }
    bool isInfinite() const { return width == std::numeric_limits<double>::max(); }
    bool isEmpty() const { return isNull() || !(width > 0) || !(height > 0); }
    // Null is the identity of a union and empties an intersection.
    WindowRect united(const WindowRect& o) const {
        if (isNull())
            return o;
        if (o.isNull())
            return *this;
        const double left = std::min(x, o.x), top = std::min(y, o.y);
        return {left, top, std::max(x + width, o.x + o.width) - left,
                std::max(y + height, o.y + o.height) - top};
    }
    WindowRect intersected(const WindowRect& o) const {
        if (isNull() || o.isNull())
            return null();
        const double left = std::max(x, o.x), top = std::max(y, o.y);
        const double right = std::min(x + width, o.x + o.width),
                     bottom = std::min(y + height, o.y + o.height);
        if (!(right > left) || !(bottom > top))
            return null();
        return {left, top, right - left, bottom - top};
    }
    bool operator==(const WindowRect&) const = default;
};

// Sharing state of a window: 0 = its content cannot be read.
namespace WindowSharing {
constexpr int None = 0;
constexpr int ReadOnly = 1;
} // namespace WindowSharing

// One window of a listing.
struct WindowInfo {
    std::uint32_t number = 0; // the X window id
    int sharingState = WindowSharing::ReadOnly;
    int layer = 0;
    std::optional<std::string> ownerName; // valid UTF-8, one line
    std::optional<std::uint32_t> ownerPid;
    WindowRect bounds; // root coordinates, the window manager's frame included
    bool onScreen = false;
};

// A listing, front to back. An error leaves it empty and says why.
struct WindowList {
    std::vector<WindowInfo> windows;
    std::string error;
};

// Premultiplied 0xAARRGGBB words, row after row. Null (no pixels) when there
// was nothing to take or it could not be taken (error says why, when it failed).
struct WindowImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;
    std::string error;
    bool isNull() const { return pixels.empty(); }
};

} // namespace platform

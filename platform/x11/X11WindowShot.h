#pragma once

#include "platform/WindowServer.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11WindowList.h"

#include <cstdint>
#include <vector>

namespace platform {

// Images composited from windows of an X display, back to front, each from its
// own content: the top-level windows are redirected (XComposite, automatic
// mode) from the first shot on, so that covered windows still show. Without
// Composite each window's area is read from the screen as it is seen (said
// once in the log). Pixels outside the windows taken are transparent.
// - Bounds: the null rectangle cuts the image to the union of the windows
//   taken; the infinite rectangle is the whole root window; any other is taken as it is.
// - BoundsIgnoreFraming (1): each window's own area, without its frame.
// - ShouldBeOpaque (2): transparency filled with black.
// - OnlyShadows (4): X windows cast no shadows of their own, so a fully
//   transparent image of the same size.
class X11WindowShot {
public:
    X11WindowShot(X11Display& display, X11WindowList& list);

    // The on-screen windows that the list option names relative to the window:
    // above it (2), it and above (10), it alone (8), it and below (12), below it
    // (4); none of 2, 4, 8: every on-screen window. A reference window that is
    // not on the screen gives a null image.
    WindowImage createImage(const WindowRect& bounds, std::uint32_t listOption, std::uint32_t window,
                            std::uint32_t imageOption);
    // The windows of the array, the first one in front; ids not listed are passed over.
    WindowImage createImageFromArray(const WindowRect& bounds, const std::vector<std::uint32_t>& windows,
                                     std::uint32_t imageOption);

    // Whether the latest shot read the windows' own content.
    bool usedComposite() const { return composited; }
    // Redirects the top-level windows now (once per display connection): a window redirected at the
    // moment of its shot holds what covered it until it has drawn itself again, so the list does this
    // before any shot is taken. False without Composite.
    bool redirect();

private:
    WindowImage compose(const WindowRect& bounds,
                        const std::vector<const X11WindowList::Listed*>& frontToBack,
                        std::uint32_t imageOption);

    X11Display& display;
    X11WindowList& list;
    std::uint64_t redirectedOn = 0; // the display's generation
    bool compositeMissing = false;
    bool reportedMissing = false;
    bool composited = false;
};

} // namespace platform

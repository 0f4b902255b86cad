/*
 * Builds a premultiplied ARGB image of chosen on-screen windows of the X display, drawn back to
 * front onto a transparent canvas cut to the requested bounds. createImage and
 * createImageFromArray only pick the windows, in front-to-back order, and hand them to compose.
 * compose reads each window's backing pixmap when redirect() has set up Composite redirection, and
 * otherwise reads that area of the root window. readArea fetches and normalises pixels, and over
 * blends them. The redirect state is kept per display generation, so a reconnected display is
 * redirected again.
 */
#include "platform/x11/X11WindowShot.h"

#include "platform/SystemLog.h"
#include "platform/x11/X11Reply.h"

#include <xcb/composite.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace platform {
namespace {

// Canvas sides above this are rejected in compose.
constexpr double kMaxSide = 32767; // the largest X drawable

struct PixelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// Whole pixels: outward from fractional edges.
PixelRect pixelsOf(const WindowRect& r) {
    // Edges round outward: x 10.5 with width 2 gives left 10, right ceil(12.5) = 13, so width 3.
    const double left = std::floor(r.x), top = std::floor(r.y);
    return {static_cast<int>(left), static_cast<int>(top), static_cast<int>(std::ceil(r.x + r.width) - left),
            static_cast<int>(std::ceil(r.y + r.height) - top)};
}

// The drawable's area as premultiplied ARGB words, or nothing when it cannot be read.
std::vector<std::uint32_t> readArea(xcb_connection_t* c, xcb_drawable_t drawable, const PixelRect& r) {
    // The error is freed whether or not a reply came; a missing reply alone marks the failure.
    xcb_generic_error_t* error = nullptr;
    // Z-pixmap format with an all-ones plane mask asks for every plane; the area is cast to the
    // protocol's 16-bit fields.
    X11Reply<xcb_get_image_reply_t> reply(xcb_get_image_reply(
        c,
        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, static_cast<std::int16_t>(r.x),
                      static_cast<std::int16_t>(r.y), static_cast<std::uint16_t>(r.width),
                      static_cast<std::uint16_t>(r.height), ~0u),
        &error));
    std::free(error);
    // Only depths 24 and 32 are read, since the copy below takes each pixel as one 32-bit word.
    if (!reply || (reply->depth != 24 && reply->depth != 32))
        return {};
    const size_t count = static_cast<size_t>(r.width) * static_cast<size_t>(r.height);
    // A reply shorter than width times height words gives nothing rather than a partial read.
    if (static_cast<size_t>(xcb_get_image_data_length(reply.get())) < count * 4)
        return {};
    std::vector<std::uint32_t> pixels(count);
    std::memcpy(pixels.data(), xcb_get_image_data(reply.get()), count * 4);
    const xcb_setup_t* setup = xcb_get_setup(c);
    // Words arrive in the server's byte order and are swapped only when it differs from the
    // host's.
    const bool serverLittle = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    const bool hostLittle = std::endian::native == std::endian::little;
    // Depth 24 carries no alpha, so its pixels get full alpha; depth 32 words keep theirs as
    // given.
    const bool opaque = reply->depth == 24;
    for (std::uint32_t& p : pixels) {
        if (serverLittle != hostLittle)
            p = __builtin_bswap32(p);
        if (opaque)
            p |= 0xFF000000u;
    }
    return pixels;
}

// Source over destination, both premultiplied.
inline std::uint32_t over(std::uint32_t src, std::uint32_t dst) {
    // Each channel, alpha included, is s + d * (255 - alpha) / 255, rounded. With alpha 128, s 100
    // and d 200: keep 127, (200*127 + 127) / 255 = 100, so 200; alpha gives 128 + 127 = 255.
    const std::uint32_t alpha = src >> 24;
    if (alpha == 255)
        return src;
    // Fully transparent black leaves the destination as it is.
    if (alpha == 0 && (src & 0xFFFFFF) == 0)
        return dst;
    const std::uint32_t keep = 255 - alpha;
    std::uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8) {
        const std::uint32_t s = (src >> shift) & 0xFF, d = (dst >> shift) & 0xFF;
        // The min keeps a channel within 255 when a source colour exceeds its own alpha.
        out |= std::min<std::uint32_t>(255, s + (d * keep + 127) / 255) << shift;
    }
    return out;
}

} // namespace

X11WindowShot::X11WindowShot(X11Display& display, X11WindowList& list) : display(display), list(list) {}

// Returns false at once without a connection, and leaves the cached state alone.
bool X11WindowShot::redirect() {
    xcb_connection_t* c = display.connection();
    if (!c)
        return false;
    // Done at most once per display generation; later calls repeat the earlier answer.
    if (redirectedOn == display.generation())
        return !compositeMissing;
    redirectedOn = display.generation();
    // Counted as missing until the version check and the redirect request both succeed.
    compositeMissing = true;
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_composite_id);
    if (extension && extension->present) {
        X11Reply<xcb_composite_query_version_reply_t> version(xcb_composite_query_version_reply(
            c, xcb_composite_query_version(c, XCB_COMPOSITE_MAJOR_VERSION, XCB_COMPOSITE_MINOR_VERSION),
            nullptr));
        // Naming a window's pixmap came with 0.2.
        if (version && (version->major_version > 0 || version->minor_version >= 2)) {
            xcb_generic_error_t* error =
                xcb_request_check(c, xcb_composite_redirect_subwindows_checked(
                                         c, display.root(), XCB_COMPOSITE_REDIRECT_AUTOMATIC));
            // A checked request, so a refused redirection shows here as an error and counts as
            // missing.
            compositeMissing = error != nullptr;
            std::free(error);
        }
    }
    // The log line goes out at most once for the life of this object, even across generations.
    if (compositeMissing && !reportedMissing) {
        systemLog("Window shots: the X display " + display.description() +
                  " offers no Composite extension; covered windows show what covers them");
        reportedMissing = true;
    }
    return !compositeMissing;
}

WindowImage X11WindowShot::createImage(const WindowRect& bounds, std::uint32_t listOption,
                                       std::uint32_t window, std::uint32_t imageOption) {
    using namespace WindowListOption;
    WindowImage failed;
    // The list comes front to back; ExcludeDesktopElements is passed through and OnScreenOnly is
    // always added.
    const std::vector<X11WindowList::Listed> onScreen =
        list.listed((listOption & ExcludeDesktopElements) | OnScreenOnly, &failed.error);
    if (!failed.error.empty())
        return failed;
    std::vector<const X11WindowList::Listed*> taken;
    // Just these three bits choose windows relative to the reference; all other bits only shape
    // the list.
    const std::uint32_t relative = listOption & (OnScreenAboveWindow | OnScreenBelowWindow | IncludingWindow);
    if (relative == 0) {
        for (const auto& w : onScreen)
            taken.push_back(&w);
    } else {
        const auto at = std::find_if(onScreen.begin(), onScreen.end(),
                                     [&](const X11WindowList::Listed& w) { return w.info.number == window; });
        if (at == onScreen.end()) {
            failed.error = "window " + std::to_string(window) + " is not on the screen";
            return failed;
        }
        for (auto it = onScreen.begin(); it != onScreen.end(); ++it) {
            // Entries before the reference are above it and entries after are below. With relative
            // 10 (above plus including), the windows in front and the reference itself are taken.
            const bool take = it < at   ? (relative & OnScreenAboveWindow) != 0
                              : it > at ? (relative & OnScreenBelowWindow) != 0
                                        : (relative & IncludingWindow) != 0;
            if (take)
                taken.push_back(&*it);
        }
    }
    return compose(bounds, taken, imageOption);
}

WindowImage X11WindowShot::createImageFromArray(const WindowRect& bounds,
                                                const std::vector<std::uint32_t>& windows,
                                                std::uint32_t imageOption) {
    WindowImage failed;
    const std::vector<X11WindowList::Listed> all = list.listed(WindowListOption::All, &failed.error);
    if (!failed.error.empty())
        return failed;
    std::vector<const X11WindowList::Listed*> taken;
    // The array's order is kept as front to back; an id listed twice is taken, and drawn, twice.
    for (const std::uint32_t id : windows) {
        const auto at = std::find_if(all.begin(), all.end(),
                                     [&](const X11WindowList::Listed& w) { return w.info.number == id; });
        if (at != all.end() && at->info.onScreen)
            taken.push_back(&*at);
    }
    return compose(bounds, taken, imageOption);
}

WindowImage X11WindowShot::compose(const WindowRect& bounds,
                                   const std::vector<const X11WindowList::Listed*>& frontToBack,
                                   std::uint32_t imageOption) {
    WindowImage image;
    // Reset first so usedComposite reports this shot even when it ends early.
    composited = false;
    const bool ownArea = imageOption & WindowImageOption::BoundsIgnoreFraming;
    const auto areaOf = [&](const X11WindowList::Listed* w) {
        return ownArea ? w->contentBounds : w->info.bounds;
    };
    // The root window's size, used for infinite bounds and to clip screen reads.
    const WindowRect desktop{0, 0, static_cast<double>(display.rootWidth()),
                             static_cast<double>(display.rootHeight())};

    WindowRect frame;
    // Null bounds: the union of the areas of the taken windows that share, so windows with sharing
    // None add no area.
    if (bounds.isNull()) {
        frame = WindowRect::null();
        for (const auto* w : frontToBack)
            if (w->info.sharingState != WindowSharing::None)
                frame = frame.united(areaOf(w));
    } else {
        frame = bounds.isInfinite() ? desktop : bounds;
    }
    // An empty frame gives an image with no pixels and no error.
    if (frame.isEmpty())
        return image; // nothing to take: no image
    const PixelRect canvas = pixelsOf(frame);
    // Non-positive sides are caught here as well as sides above kMaxSide.
    if (canvas.width > kMaxSide || canvas.height > kMaxSide || canvas.width <= 0 || canvas.height <= 0) {
        image.error = "a window shot of " + std::to_string(canvas.width) + "x" +
                      std::to_string(canvas.height) + " pixels is larger than X allows";
        return image;
    }
    image.width = canvas.width;
    image.height = canvas.height;
    // Every pixel starts as zero, which is transparent black in premultiplied ARGB.
    image.pixels.assign(static_cast<size_t>(canvas.width) * static_cast<size_t>(canvas.height), 0);
    if (imageOption & WindowImageOption::OnlyShadows)
        return image;

    xcb_connection_t* c = display.connection();
    // Redirection is asked for only with a live connection; without one, the loop draws nothing.
    const bool ownContent = c && redirect();
    composited = ownContent;
    // Reverse order draws back to front, so windows in front are blended last.
    for (auto it = frontToBack.rbegin(); c && it != frontToBack.rend(); ++it) {
        const X11WindowList::Listed& w = **it;
        if (w.info.sharingState == WindowSharing::None || !w.info.onScreen)
            continue;
        WindowRect wanted = areaOf(&w).intersected(frame);
        std::vector<std::uint32_t> pixels;
        PixelRect at;
        if (ownContent) {
            // The named pixmap holds only the top-level window, so the area is clipped to it
            // first.
            wanted = wanted.intersected(w.topLevelBounds);
            if (wanted.isEmpty())
                continue;
            at = pixelsOf(wanted);
            // A fresh id names the window's backing pixmap for this read alone and is freed right
            // after.
            const xcb_pixmap_t pixmap = xcb_generate_id(c);
            xcb_generic_error_t* error =
                xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, w.topLevel, pixmap));
            if (!error) {
                // Pixmap coordinates run from the top-level's floored corner: at.x 110 with the
                // top-level at 100.4 reads from 10.
                const PixelRect inside{at.x - static_cast<int>(std::floor(w.topLevelBounds.x)),
                                       at.y - static_cast<int>(std::floor(w.topLevelBounds.y)), at.width,
                                       at.height};
                pixels = readArea(c, pixmap, inside);
                xcb_free_pixmap(c, pixmap);
            }
            std::free(error);
        }
        // Reached without Composite, or when naming or reading the pixmap failed; covered parts
        // then show whatever covers them.
        if (pixels.empty()) {
            // As the screen shows it.
            wanted = wanted.intersected(desktop);
            if (wanted.isEmpty())
                continue;
            at = pixelsOf(wanted);
            pixels = readArea(c, display.root(), at);
            if (!pixels.empty()) {
                // The screen has no transparency.
                for (std::uint32_t& p : pixels)
                    p |= 0xFF000000u;
            }
        }
        if (pixels.empty())
            continue; // gone meanwhile
        // The canvas is indexed from its own corner: an area at x 5 on a canvas at x 2 lands from
        // column 3; rows and columns outside the canvas are skipped.
        for (int y = 0; y < at.height; ++y) {
            const int cy = at.y - canvas.y + y;
            if (cy < 0 || cy >= canvas.height)
                continue;
            for (int x = 0; x < at.width; ++x) {
                const int cx = at.x - canvas.x + x;
                if (cx < 0 || cx >= canvas.width)
                    continue;
                std::uint32_t& d = image.pixels[static_cast<size_t>(cy) * canvas.width + cx];
                d = over(pixels[static_cast<size_t>(y) * at.width + x], d);
            }
        }
    }
    // A premultiplied colour over black keeps its channels, so only alpha needs setting.
    if (imageOption & WindowImageOption::ShouldBeOpaque) {
        // Over black: premultiplied colours stay, alpha becomes full.
        for (std::uint32_t& p : image.pixels)
            p |= 0xFF000000u;
    }
    // Runs after every request of the shot, including when no window was drawn.
    display.checkBroken();
    return image;
}

} // namespace platform

#include "capture/RootWindowGrabber.h"

#include "platform/DisplaySession.h"
#include "platform/SystemLog.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

void freeReply(void* reply) {
    std::free(reply);
}

} // namespace

struct RootWindowGrabber::State {
    std::string displayName;
    xcb_connection_t* connection = nullptr;
    xcb_window_t root = 0;
    std::uint8_t rootDepth = 0;
    // The root's pixels as 0x00RRGGBB words; otherwise no grab is possible.
    bool layoutUsable = false;
    // The words arrive in the other byte order than this machine's.
    bool swapBytes = false;
    bool shmOffered = false;
    bool shmFailed = false;

    xcb_shm_seg_t segment = 0;
    int shmId = -1;
    void* shmAddress = nullptr;
    size_t shmSize = 0;

    Path last = Path::None;
    // Why the latest grab gave no image.
    std::string failure;
    bool reportedNoDisplay = false;
    bool reportedWayland = false;
    bool reportedLayout = false;

    bool open();
    void close();
    void releaseSegment();
    bool makeSegment(size_t size);
    QImage grabShared(int width, int height, int stride);
    QImage grabPlain(int width, int height, int stride);
    QImage finish(QImage image) const;
};

bool RootWindowGrabber::State::open() {
    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    if (xcb_connection_has_error(c)) {
        xcb_disconnect(c);
        failure = "no X display " + platform::displayDescription(displayName);
        if (platform::isWaylandSession()) {
            if (!reportedWayland)
                platform::systemLog("Screen capture: this Wayland session gives no X display (" +
                                    platform::displayDescription(displayName) +
                                    "), so no screenshot is taken");
            reportedWayland = true;
        } else if (!reportedNoDisplay) {
            platform::systemLog("Screen capture: cannot open the X display " +
                                platform::displayDescription(displayName) +
                                "; no screenshot is taken until it can be opened");
            reportedNoDisplay = true;
        }
        return false;
    }
    const xcb_setup_t* setup = xcb_get_setup(c);
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(setup);
    for (int i = 0; i < screenNumber && screens.rem; ++i)
        xcb_screen_next(&screens);
    if (!screens.rem) {
        xcb_disconnect(c);
        failure = "no such X screen";
        if (!reportedNoDisplay)
            platform::systemLog("Screen capture: the X display " + platform::displayDescription(displayName) +
                                " has no such screen");
        reportedNoDisplay = true;
        return false;
    }
    const xcb_screen_t* screen = screens.data;
    connection = c;
    root = screen->root;
    rootDepth = screen->root_depth;
    reportedNoDisplay = false;

    int bitsPerPixel = 0;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        if (f.data->depth == rootDepth)
            bitsPerPixel = f.data->bits_per_pixel;
    const xcb_visualtype_t* visual = nullptr;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem && !visual; xcb_depth_next(&d))
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
            if (v.data->visual_id == screen->root_visual) {
                visual = v.data;
                break;
            }
    layoutUsable = bitsPerPixel == 32 && (rootDepth == 24 || rootDepth == 32) && visual &&
                   visual->red_mask == 0xff0000 && visual->green_mask == 0xff00 && visual->blue_mask == 0xff;
    const bool serverLittle = setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST;
    swapBytes = serverLittle != (Q_BYTE_ORDER == Q_LITTLE_ENDIAN);
    if (!layoutUsable && !reportedLayout) {
        platform::systemLog("Screen capture: the X screen's pixels (depth " + std::to_string(rootDepth) +
                            ", " + std::to_string(bitsPerPixel) +
                            " bits) are not 8-bit RGB; no screenshot is taken");
        reportedLayout = true;
    }

    const xcb_query_extension_reply_t* shm = xcb_get_extension_data(c, &xcb_shm_id);
    shmOffered = shm && shm->present;
    shmFailed = false;

    if (platform::isWaylandSession() && !reportedWayland) {
        platform::systemLog("Screen capture: a Wayland session; screenshots show X applications only");
        reportedWayland = true;
    }
    return true;
}

void RootWindowGrabber::State::releaseSegment() {
    if (shmAddress) {
        if (connection && !xcb_connection_has_error(connection))
            xcb_shm_detach(connection, segment);
        shmdt(shmAddress);
    }
    shmAddress = nullptr;
    shmSize = 0;
    shmId = -1;
}

void RootWindowGrabber::State::close() {
    releaseSegment();
    if (connection)
        xcb_disconnect(connection);
    connection = nullptr;
}

bool RootWindowGrabber::State::makeSegment(size_t size) {
    const int id = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
    if (id < 0) {
        platform::systemLog(std::string("Screen capture: no shared memory segment: ") + std::strerror(errno));
        return false;
    }
    void* address = shmat(id, nullptr, SHM_RDONLY);
    if (address == reinterpret_cast<void*>(-1)) {
        platform::systemLog(std::string("Screen capture: cannot attach shared memory: ") +
                            std::strerror(errno));
        shmctl(id, IPC_RMID, nullptr);
        return false;
    }
    const xcb_shm_seg_t seg = xcb_generate_id(connection);
    xcb_generic_error_t* error =
        xcb_request_check(connection, xcb_shm_attach_checked(connection, seg, id, 0));
    // Marked for removal at once: it goes away with its last user, even after a crash.
    shmctl(id, IPC_RMID, nullptr);
    if (error) {
        // A server on another machine cannot reach our memory.
        platform::systemLog("Screen capture: the X server cannot attach shared memory (error " +
                            std::to_string(error->error_code) + "); screens are read without it");
        std::free(error);
        shmdt(address);
        return false;
    }
    segment = seg;
    shmId = id;
    shmAddress = address;
    shmSize = size;
    return true;
}

QImage RootWindowGrabber::State::finish(QImage image) const {
    if (!swapBytes || image.isNull())
        return image;
    QImage owned(image.width(), image.height(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const auto* from = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
        auto* to = reinterpret_cast<std::uint32_t*>(owned.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            to[x] = __builtin_bswap32(from[x]);
    }
    return owned;
}

QImage RootWindowGrabber::State::grabShared(int width, int height, int stride) {
    const size_t size = static_cast<size_t>(stride) * static_cast<size_t>(height);
    if (size != shmSize) {
        releaseSegment();
        if (!makeSegment(size)) {
            shmFailed = true;
            return {};
        }
    }
    xcb_generic_error_t* error = nullptr;
    auto* reply = xcb_shm_get_image_reply(
        connection,
        xcb_shm_get_image(connection, root, 0, 0, static_cast<std::uint16_t>(width),
                          static_cast<std::uint16_t>(height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
        &error);
    if (!reply) {
        if (error)
            platform::systemLog("Screen capture: the shared-memory read failed (error " +
                                std::to_string(error->error_code) + ")");
        std::free(error);
        return {};
    }
    const bool fits = reply->depth == rootDepth && reply->size >= size;
    std::free(reply);
    if (!fits)
        return {};
    return QImage(static_cast<const uchar*>(shmAddress), width, height, stride, QImage::Format_RGB32);
}

QImage RootWindowGrabber::State::grabPlain(int width, int height, int stride) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* reply = xcb_get_image_reply(
        connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        &error);
    if (!reply) {
        failure = "the X server gave no image of the screen";
        platform::systemLog("Screen capture: the X server gave no image of the screen" +
                            (error ? " (error " + std::to_string(error->error_code) + ")" : std::string()));
        std::free(error);
        return {};
    }
    const auto length = static_cast<size_t>(xcb_get_image_data_length(reply));
    if (reply->depth != rootDepth || length < static_cast<size_t>(stride) * static_cast<size_t>(height)) {
        failure = "the X server's image of the screen is incomplete";
        platform::systemLog("Screen capture: " + failure);
        std::free(reply);
        return {};
    }
    // The reply is the pixel buffer: freed with the last copy of the image.
    return QImage(xcb_get_image_data(reply), width, height, stride, QImage::Format_RGB32, freeReply, reply);
}

RootWindowGrabber::RootWindowGrabber(std::string displayName) : state(std::make_unique<State>()) {
    state->displayName = std::move(displayName);
}

RootWindowGrabber::~RootWindowGrabber() {
    state->close();
}

RootWindowGrabber::Path RootWindowGrabber::lastPath() const {
    return state->last;
}

QImage RootWindowGrabber::grab() {
    State& s = *state;
    s.last = Path::None;
    s.failure.clear();
    if (s.connection && xcb_connection_has_error(s.connection)) {
        platform::systemLog("Screen capture: the connection to the X display " +
                            platform::displayDescription(s.displayName) + " broke; opening it again");
        s.close();
    }
    if (!s.connection && !s.open())
        return {};
    if (!s.layoutUsable) {
        s.failure = "the X screen's pixels are not 8-bit RGB";
        return {};
    }

    // The root's size follows the monitors (RandR), so it is asked for every time.
    xcb_get_geometry_reply_t* geometry =
        xcb_get_geometry_reply(s.connection, xcb_get_geometry(s.connection, s.root), nullptr);
    if (!geometry) {
        s.failure = "the X display does not answer";
        platform::systemLog("Screen capture: the X display " + platform::displayDescription(s.displayName) +
                            " does not answer");
        s.close();
        return {};
    }
    const int width = geometry->width, height = geometry->height;
    std::free(geometry);
    if (width <= 0 || height <= 0) {
        s.failure = "the X screen has no size";
        return {};
    }
    const int stride = width * 4;

    if (s.shmOffered && !s.shmFailed) {
        QImage image = s.grabShared(width, height, stride);
        if (!image.isNull()) {
            s.last = Path::SharedMemory;
            return s.finish(image);
        }
    }
    QImage image = s.grabPlain(width, height, stride);
    if (!image.isNull())
        s.last = Path::GetImage;
    return s.finish(image);
}

void RootWindowGrabber::start(Delivery done, Wanted wanted) {
    if (const std::string endedBy = unwanted(wanted, false); !endedBy.empty()) {
        drop(done, endedBy);
        return;
    }
    QImage image = grab();
    done(image.isNull() ? ScreenGrab::failed(state->failure.empty() ? "no image" : state->failure)
                        : ScreenGrab::of(std::move(image)));
}

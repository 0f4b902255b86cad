/*
 * Wraps one xcb connection together with the root, depth and visual of the screen its display
 * names. Methods send requests and wait for a reply where the result must be in place or read
 * back. sync() is a round trip, so a caller knows every earlier request has been handled.
 * TestWindows builds on atom() and words().
 */
#include "tests/common/x11/TestXClient.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

TestXClient::TestXClient(const std::string& display) {
    int screenNumber = 0;
    c = xcb_connect(display.c_str(), &screenNumber);
    // On a failed connection root, depth and visual stay 0, and connected() reports the failure.
    if (xcb_connection_has_error(c))
        return;
    auto screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    // The screen number comes from the display string, e.g. ":1.1" gives 1, so the iterator is
    // stepped past the screens before it.
    for (int i = 0; i < screenNumber; ++i)
        xcb_screen_next(&screens);
    root = screens.data->root;
    depth = screens.data->root_depth;
    visual = screens.data->root_visual;
}

TestXClient::~TestXClient() {
    xcb_disconnect(c);
}

bool TestXClient::connected() const {
    return !xcb_connection_has_error(c);
}

void TestXClient::sync() {
    // GetInputFocus is a cheap request with a reply; once that reply arrives, every request sent
    // before it has been processed.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

std::uint32_t TestXClient::atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    // A failed request gives no reply, and then XCB_NONE.
    const std::uint32_t a = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return a;
}

void TestXClient::setRootPicture(const QImage& picture) {
    const QImage image = picture.convertToFormat(QImage::Format_RGB32);
    const xcb_pixmap_t pixmap = xcb_generate_id(c);
    xcb_create_pixmap(c, depth, pixmap, root, static_cast<std::uint16_t>(image.width()),
                      static_cast<std::uint16_t>(image.height()));
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, pixmap, 0, nullptr);
    // In bands that fit one request.
    const int rowsAtOnce = std::max(1, static_cast<int>((xcb_get_maximum_request_length(c) * 4 - 64) /
                                                        static_cast<std::uint32_t>(image.bytesPerLine())));
    for (int y = 0; y < image.height(); y += rowsAtOnce) {
        const int rows = std::min(rowsAtOnce, image.height() - y);
        xcb_put_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<std::uint16_t>(image.width()),
                      static_cast<std::uint16_t>(rows), 0, static_cast<std::int16_t>(y), 0, depth,
                      static_cast<std::uint32_t>(image.bytesPerLine() * rows), image.constScanLine(y));
    }
    // The pixmap can be freed right after it is set, because the root keeps it as its background,
    // so the picture stays.
    const std::uint32_t background = pixmap;
    xcb_change_window_attributes(c, root, XCB_CW_BACK_PIXMAP, &background);
    // A width and height of 0 clear to the root's far edges, repainting it with the new
    // background.
    xcb_clear_area(c, 0, root, 0, 0, 0, 0);
    xcb_free_gc(c, gc);
    xcb_free_pixmap(c, pixmap);
    sync();
}

std::uint32_t TestXClient::createWindow(bool mapped, const std::optional<std::string>& wmClass,
                                        std::optional<std::uint32_t> pid) {
    const xcb_window_t window = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, 10, 10, 100, 60, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, visual, 0, nullptr);
    if (wmClass)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(wmClass->size()), wmClass->data());
    if (pid)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &*pid);
    if (mapped)
        xcb_map_window(c, window);
    sync();
    return window;
}

void TestXClient::destroyWindow(std::uint32_t window) {
    xcb_destroy_window(c, window);
    sync();
}

void TestXClient::setClientList(const std::vector<std::uint32_t>& windows) {
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, root, atom("_NET_CLIENT_LIST"), XCB_ATOM_WINDOW, 32,
                        static_cast<std::uint32_t>(windows.size()), windows.data());
    sync();
}

std::vector<std::uint32_t> TestXClient::words(std::uint32_t window, const char* property,
                                              std::uint32_t type) {
    auto* reply =
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom(property), type, 0, 4096), nullptr);
    std::vector<std::uint32_t> values;
    if (reply && reply->format == 32) {
        const auto* p = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
        // The value length counts bytes, hence the division by 4; at most 4096 words are fetched.
        values.assign(p, p + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return values;
}

std::vector<std::uint32_t> TestXClient::clientList() {
    return words(root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
}

bool TestXClient::windowManagerRunning() {
    auto* reply = xcb_get_property_reply(
        c, xcb_get_property(c, 0, root, atom("_NET_SUPPORTING_WM_CHECK"), XCB_ATOM_WINDOW, 0, 1), nullptr);
    // Only checks that the root's property holds one window id; that window itself is not looked
    // at.
    const bool running = reply && reply->type == XCB_ATOM_WINDOW && xcb_get_property_value_length(reply) == 4;
    std::free(reply);
    return running;
}

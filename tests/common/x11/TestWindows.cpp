/*
 * Creates and inspects top-level test windows over the TestXClient connection. create sets class,
 * pid, type and size hints before mapping. Each method that changes something ends with sync(), so
 * the server has handled the change when the call returns.
 */
#include "tests/common/x11/TestWindows.h"

#include <xcb/xcb.h>

#include <cstdlib>

std::uint32_t TestWindows::create(const Spec& spec) {
    const xcb_window_t window = xcb_generate_id(c);
    // The rgb value is used as the background pixel as it stands; an input-only window takes no
    // background and no visual of its own.
    const std::uint32_t background = spec.rgb;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, static_cast<std::int16_t>(spec.x),
                      static_cast<std::int16_t>(spec.y), static_cast<std::uint16_t>(spec.width),
                      static_cast<std::uint16_t>(spec.height), 0,
                      spec.inputOnly ? XCB_WINDOW_CLASS_INPUT_ONLY : XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      spec.inputOnly ? XCB_COPY_FROM_PARENT : visual, spec.inputOnly ? 0 : XCB_CW_BACK_PIXEL,
                      spec.inputOnly ? nullptr : &background);
    if (spec.wmClass) {
        // Example: wmClass "Viewer" gives "test\0Viewer\0", 12 bytes, with the trailing null
        // counted in the length.
        const std::string value = std::string("test") + '\0' + *spec.wmClass + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            static_cast<std::uint32_t>(value.size()), value.data());
    }
    if (spec.pid)
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_PID"), XCB_ATOM_CARDINAL, 32, 1,
                            &*spec.pid);
    if (spec.desktopType) {
        const std::uint32_t type = atom("_NET_WM_WINDOW_TYPE_DESKTOP");
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, atom("_NET_WM_WINDOW_TYPE"), XCB_ATOM_ATOM, 32,
                            1, &type);
    }
    // Where the test put it, whatever the window manager's placement would say.
    struct {
        // WM_SIZE_HINTS as 18 32-bit fields; sizeof hints / 4 gives the 18 words the property
        // carries.
        std::uint32_t flags, pad[4], minW, minH, maxW, maxH, incW, incH, minAspect[2], maxAspect[2], baseW,
            baseH, gravity;
    } hints{};
    hints.flags = 1 | 4; // USPosition | PPosition
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS,
                        32, sizeof hints / 4, &hints);
    if (spec.mapped)
        xcb_map_window(c, window);
    sync();
    return window;
}

void TestWindows::map(std::uint32_t window) {
    xcb_map_window(c, window);
    sync();
}

void TestWindows::iconify(std::uint32_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_CHANGE_STATE");
    event.data.data32[0] = 3; // IconicState
    // Sent to the root with the substructure masks, as ICCCM asks of a client that wants
    // iconifying, so that the window manager receives it.
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    sync();
}

bool TestWindows::viewable(std::uint32_t window) {
    auto* reply = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
    // A null reply, as for a destroyed window, counts as not viewable.
    const bool result = reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
    std::free(reply);
    return result;
}

std::vector<std::uint32_t> TestWindows::stacking() {
    return words(root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

std::vector<std::uint32_t> TestWindows::frameExtents(std::uint32_t window) {
    return words(window, "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
}

#include "platform/x11/X11Display.h"

#include "platform/DisplaySession.h"
#include "platform/SystemLog.h"
#include "platform/x11/X11Reply.h"

#include <utility>

namespace platform {

X11Display::X11Display(std::string displayName, std::string what)
    : displayName(std::move(displayName)), user(std::move(what)) {
    label = displayDescription(this->displayName);
}

X11Display::~X11Display() {
    close();
}

X11Display::X11Display(X11Display&& other) noexcept
    : displayName(std::move(other.displayName)), label(std::move(other.label)), user(std::move(other.user)),
      c(std::exchange(other.c, nullptr)), rootWindow(other.rootWindow), width(other.width),
      height(other.height), atoms(std::move(other.atoms)), opened(other.opened),
      reportedNoDisplay(other.reportedNoDisplay) {}

X11Display& X11Display::operator=(X11Display&& other) noexcept {
    if (this != &other) {
        close();
        displayName = std::move(other.displayName);
        label = std::move(other.label);
        user = std::move(other.user);
        c = std::exchange(other.c, nullptr);
        rootWindow = other.rootWindow;
        width = other.width;
        height = other.height;
        atoms = std::move(other.atoms);
        opened = other.opened;
        reportedNoDisplay = other.reportedNoDisplay;
    }
    return *this;
}

void X11Display::close() {
    if (c)
        xcb_disconnect(c);
    c = nullptr;
    atoms.clear();
}

bool X11Display::checkBroken() {
    if (!c || !xcb_connection_has_error(c))
        return false;
    systemLog(user + ": the connection to the X display " + label + " broke; opening it again");
    close();
    return true;
}

xcb_connection_t* X11Display::connection() {
    checkBroken();
    if (c) {
        // The root follows the monitors (RandR): its size is asked for each time.
        const X11Reply<xcb_get_geometry_reply_t> geometry(
            xcb_get_geometry_reply(c, xcb_get_geometry(c, rootWindow), nullptr));
        if (geometry) {
            width = geometry->width;
            height = geometry->height;
            return c;
        }
        close();
    }
    int screenNumber = 0;
    xcb_connection_t* fresh = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
    xcb_screen_iterator_t screens{};
    if (!xcb_connection_has_error(fresh)) {
        screens = xcb_setup_roots_iterator(xcb_get_setup(fresh));
        for (int i = 0; i < screenNumber && screens.rem; ++i)
            xcb_screen_next(&screens);
    }
    if (!screens.rem) {
        xcb_disconnect(fresh);
        if (!reportedNoDisplay)
            systemLog(user + ": cannot open the X display " + label + "; no windows until it can be opened");
        reportedNoDisplay = true;
        return nullptr;
    }
    c = fresh;
    rootWindow = screens.data->root;
    width = screens.data->width_in_pixels;
    height = screens.data->height_in_pixels;
    reportedNoDisplay = false;
    ++opened;
    return c;
}

std::uint32_t X11Display::atom(const std::string& name) {
    const auto found = atoms.find(name);
    if (found != atoms.end())
        return found->second;
    if (!c)
        return XCB_NONE;
    const X11Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
        c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(name.size()), name.c_str()), nullptr));
    const std::uint32_t value = reply ? reply->atom : XCB_NONE;
    if (value != XCB_NONE)
        atoms.emplace(name, value);
    return value;
}

} // namespace platform

#include "platform/x11/X11RunningApplications.h"

#include "platform/DisplaySession.h"
#include "platform/SystemLog.h"
#include "platform/TextLine.h"
#include "platform/x11/X11Reply.h"

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <unordered_set>

namespace platform {
namespace {

constexpr std::uint32_t kMaxClassWords = 256; // WM_CLASS up to 1 KiB
constexpr std::uint32_t kMaxClientWindows = 1 << 16;

std::string commandOf(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 32 || reply->type != XCB_ATOM_CARDINAL ||
        xcb_get_property_value_length(reply) < 4)
        return {};
    const std::uint32_t pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    if (pid == 0)
        return {};
    std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

} // namespace

struct X11RunningApplications::Connection {
    xcb_connection_t* c = nullptr;
    xcb_window_t root = 0;
    xcb_atom_t clientList = XCB_NONE;
    xcb_atom_t wmPid = XCB_NONE;

    ~Connection() {
        if (c)
            xcb_disconnect(c);
    }

    xcb_atom_t atom(const char* name) {
        auto reply = fetchReply<xcb_intern_atom_reply_t>(
            c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
            xcb_intern_atom_reply);
        return reply ? reply->atom : XCB_NONE;
    }

    // The window manager's clients in the order it lists them; else the root's
    // mapped children, bottom to top, leaving out menus and tooltips.
    std::vector<xcb_window_t> clientWindows() {
        auto list = fetchReply<xcb_get_property_reply_t>(
            c, xcb_get_property(c, 0, root, clientList, XCB_ATOM_WINDOW, 0, kMaxClientWindows),
            xcb_get_property_reply);
        if (list && list->type == XCB_ATOM_WINDOW && list->format == 32) {
            const auto* ids = static_cast<const xcb_window_t*>(xcb_get_property_value(list.get()));
            return {ids, ids + xcb_get_property_value_length(list.get()) / 4};
        }
        auto tree = fetchReply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, root), xcb_query_tree_reply);
        if (!tree)
            return {};
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        const int count = xcb_query_tree_children_length(tree.get());
        std::vector<xcb_get_window_attributes_cookie_t> cookies;
        for (int i = 0; i < count; ++i)
            cookies.push_back(xcb_get_window_attributes(c, children[i]));
        std::vector<xcb_window_t> mapped;
        for (int i = 0; i < count; ++i) {
            auto attributes = fetchReply<xcb_get_window_attributes_reply_t>(
                c, cookies[static_cast<size_t>(i)], xcb_get_window_attributes_reply);
            if (attributes && attributes->map_state != XCB_MAP_STATE_UNMAPPED &&
                !attributes->override_redirect)
                mapped.push_back(children[i]);
        }
        return mapped;
    }

    std::vector<std::string> names() {
        const std::vector<xcb_window_t> windows = clientWindows();
        // All requests first, then the replies: one round trip for the whole list.
        std::vector<std::pair<xcb_get_property_cookie_t, xcb_get_property_cookie_t>> cookies;
        for (const xcb_window_t window : windows)
            cookies.emplace_back(
                xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxClassWords),
                xcb_get_property(c, 0, window, wmPid, XCB_ATOM_CARDINAL, 0, 1));
        std::vector<std::string> found;
        std::unordered_set<std::string> seen;
        for (const auto& [classCookie, pidCookie] : cookies) {
            auto wmClass = fetchReply<xcb_get_property_reply_t>(c, classCookie, xcb_get_property_reply);
            auto pid = fetchReply<xcb_get_property_reply_t>(c, pidCookie, xcb_get_property_reply);
            std::string name = classOf(wmClass.get()).value_or("");
            if (name.empty())
                name = commandOf(pid.get());
            name = validUtf8Line(name);
            if (!name.empty() && seen.insert(name).second)
                found.push_back(std::move(name));
        }
        return found;
    }
};

X11RunningApplications::X11RunningApplications(std::string displayName)
    : displayName(std::move(displayName)) {}

X11RunningApplications::~X11RunningApplications() = default;

std::vector<std::string> X11RunningApplications::localizedNames() {
    std::lock_guard lock(mutex);
    if (connection && xcb_connection_has_error(connection->c))
        connection.reset();
    if (!connection) {
        int screenNumber = 0;
        auto opened = std::make_unique<Connection>();
        opened->c = xcb_connect(displayName.empty() ? nullptr : displayName.c_str(), &screenNumber);
        xcb_screen_iterator_t screens{};
        if (!xcb_connection_has_error(opened->c)) {
            screens = xcb_setup_roots_iterator(xcb_get_setup(opened->c));
            for (int i = 0; i < screenNumber && screens.rem; ++i)
                xcb_screen_next(&screens);
        }
        if (!screens.rem) {
            if (!reportedNoDisplay)
                systemLog("Running applications: cannot open the X display " +
                          displayDescription(displayName) +
                          "; activity logs list none until it can be opened");
            reportedNoDisplay = true;
            return {};
        }
        opened->root = screens.data->root;
        opened->clientList = opened->atom("_NET_CLIENT_LIST");
        opened->wmPid = opened->atom("_NET_WM_PID");
        connection = std::move(opened);
        reportedNoDisplay = false;
    }
    std::vector<std::string> names = connection->names();
    if (xcb_connection_has_error(connection->c)) {
        systemLog("Running applications: the connection to the X display " + displayDescription(displayName) +
                  " broke");
        connection.reset();
        return {};
    }
    return names;
}

std::string X11RunningApplications::validUtf8Line(const std::string& text) {
    return platform::validUtf8Line(text);
}

} // namespace platform

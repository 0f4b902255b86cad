#include "platform/x11/X11WindowList.h"

#include "platform/x11/X11Reply.h"

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace platform {
namespace {

constexpr std::uint32_t kMaxListWords = 1 << 16;
constexpr std::uint32_t kMaxClassWords = 256; // WM_CLASS up to 1 KiB
constexpr std::uint32_t kMaxAtomWords = 64;
constexpr int kMaxNesting = 16; // window-manager frames are a few levels deep

std::vector<std::uint32_t> words(const xcb_get_property_reply_t* reply, xcb_atom_t type) {
    if (!reply || reply->format != 32 || (type != XCB_ATOM_ANY && reply->type != type))
        return {};
    const auto* p = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
    return {p, p + xcb_get_property_value_length(reply) / 4};
}

} // namespace

X11WindowList::X11WindowList(X11Display& display) : display(display) {}

int X11WindowList::layerOf(const std::string& type, const std::vector<std::string>& states) {
    if (type == "DESKTOP")
        return kDesktopLayer;
    if (type == "DOCK")
        return kDockLayer;
    if (type == "NOTIFICATION")
        return kNotificationLayer;
    if (type == "MENU" || type == "DROPDOWN_MENU" || type == "POPUP_MENU" || type == "COMBO")
        return kMenuLayer;
    if (type == "TOOLTIP")
        return kTooltipLayer;
    if (type == "DND")
        return kDragLayer;
    const auto has = [&](const char* s) {
        return std::find(states.begin(), states.end(), s) != states.end();
    };
    if (has("ABOVE"))
        return kAboveLayer;
    if (has("BELOW"))
        return kBelowLayer;
    return kNormalLayer;
}

WindowList X11WindowList::copyWindowInfo(std::uint32_t options) {
    WindowList list;
    for (Listed& window : listed(options, &list.error))
        list.windows.push_back(std::move(window.info));
    return list;
}

std::vector<X11WindowList::Listed> X11WindowList::listed(std::uint32_t options, std::string* error) {
    xcb_connection_t* c = display.connection();
    if (!c) {
        if (error)
            *error = "no X display " + display.description();
        return {};
    }
    const xcb_window_t root = display.root();
    const xcb_atom_t stackingAtom = display.atom("_NET_CLIENT_LIST_STACKING");
    const xcb_atom_t checkAtom = display.atom("_NET_SUPPORTING_WM_CHECK");
    const xcb_atom_t pidAtom = display.atom("_NET_WM_PID");
    const xcb_atom_t extentsAtom = display.atom("_NET_FRAME_EXTENTS");
    const xcb_atom_t typeAtom = display.atom("_NET_WM_WINDOW_TYPE");
    const xcb_atom_t stateAtom = display.atom("_NET_WM_STATE");

    // Bottom to top, then turned round.
    std::vector<xcb_window_t> order;
    auto check = fetchReply<xcb_get_property_reply_t>(
        c, xcb_get_property(c, 0, root, checkAtom, XCB_ATOM_WINDOW, 0, 1), xcb_get_property_reply);
    auto stacking = fetchReply<xcb_get_property_reply_t>(
        c, xcb_get_property(c, 0, root, stackingAtom, XCB_ATOM_WINDOW, 0, kMaxListWords),
        xcb_get_property_reply);
    const bool managed = !words(check.get(), XCB_ATOM_WINDOW).empty() && stacking &&
                         stacking->type == XCB_ATOM_WINDOW && stacking->format == 32;
    if (managed) {
        order = words(stacking.get(), XCB_ATOM_WINDOW);
    } else {
        auto tree = fetchReply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, root), xcb_query_tree_reply);
        if (!tree) {
            if (error)
                *error = "the X display " + display.description() + " gives no window tree";
            return {};
        }
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        order.assign(children, children + xcb_query_tree_children_length(tree.get()));
    }
    std::reverse(order.begin(), order.end());

    // Every request first, then the replies: one round trip for the whole list.
    struct Cookies {
        xcb_get_window_attributes_cookie_t attributes;
        xcb_get_geometry_cookie_t geometry;
        xcb_translate_coordinates_cookie_t origin;
        xcb_query_tree_cookie_t tree;
        xcb_get_property_cookie_t wmClass, pid, extents, type, state;
    };
    std::vector<Cookies> cookies;
    cookies.reserve(order.size());
    for (const xcb_window_t w : order)
        cookies.push_back({xcb_get_window_attributes(c, w), xcb_get_geometry(c, w),
                           xcb_translate_coordinates(c, w, root, 0, 0), xcb_query_tree(c, w),
                           xcb_get_property(c, 0, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, kMaxClassWords),
                           xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1),
                           xcb_get_property(c, 0, w, extentsAtom, XCB_ATOM_CARDINAL, 0, 4),
                           xcb_get_property(c, 0, w, typeAtom, XCB_ATOM_ATOM, 0, kMaxAtomWords),
                           xcb_get_property(c, 0, w, stateAtom, XCB_ATOM_ATOM, 0, kMaxAtomWords)});

    std::vector<Listed> found;
    std::vector<std::pair<size_t, xcb_window_t>> nested; // listed windows whose parent is not the root
    for (size_t i = 0; i < order.size(); ++i) {
        const Cookies& k = cookies[i];
        auto attributes =
            fetchReply<xcb_get_window_attributes_reply_t>(c, k.attributes, xcb_get_window_attributes_reply);
        auto geometry = fetchReply<xcb_get_geometry_reply_t>(c, k.geometry, xcb_get_geometry_reply);
        auto origin =
            fetchReply<xcb_translate_coordinates_reply_t>(c, k.origin, xcb_translate_coordinates_reply);
        auto tree = fetchReply<xcb_query_tree_reply_t>(c, k.tree, xcb_query_tree_reply);
        auto wmClass = fetchReply<xcb_get_property_reply_t>(c, k.wmClass, xcb_get_property_reply);
        auto pid = fetchReply<xcb_get_property_reply_t>(c, k.pid, xcb_get_property_reply);
        auto extents = fetchReply<xcb_get_property_reply_t>(c, k.extents, xcb_get_property_reply);
        auto type = fetchReply<xcb_get_property_reply_t>(c, k.type, xcb_get_property_reply);
        auto state = fetchReply<xcb_get_property_reply_t>(c, k.state, xcb_get_property_reply);
        if (!attributes || !geometry || !origin || !tree)
            continue; // gone meanwhile

        Listed window;
        WindowInfo& info = window.info;
        info.number = order[i];
        info.onScreen = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        const bool inputOnly = attributes->_class == XCB_WINDOW_CLASS_INPUT_ONLY;
        info.sharingState = inputOnly ? WindowSharing::None : WindowSharing::ReadOnly;
        if ((options & WindowListOption::OnScreenOnly) && !info.onScreen)
            continue;

        // Names of the type and the states, as layerOf takes them.
        std::string typeName;
        std::vector<std::string> stateNames;
        const std::vector<std::uint32_t> typeAtoms = words(type.get(), XCB_ATOM_ATOM);
        const std::vector<std::uint32_t> stateAtoms = words(state.get(), XCB_ATOM_ATOM);
        if (!typeAtoms.empty()) {
            auto name = fetchReply<xcb_get_atom_name_reply_t>(c, xcb_get_atom_name(c, typeAtoms.front()),
                                                              xcb_get_atom_name_reply);
            const std::string prefix = "_NET_WM_WINDOW_TYPE_";
            if (name) {
                const std::string full(xcb_get_atom_name_name(name.get()),
                                       static_cast<size_t>(xcb_get_atom_name_name_length(name.get())));
                if (full.rfind(prefix, 0) == 0)
                    typeName = full.substr(prefix.size());
            }
        }
        for (const char* s : {"ABOVE", "BELOW"})
            if (std::find(stateAtoms.begin(), stateAtoms.end(),
                          display.atom(std::string("_NET_WM_STATE_") + s)) != stateAtoms.end())
                stateNames.emplace_back(s);
        if ((options & WindowListOption::ExcludeDesktopElements) && typeName == "DESKTOP")
            continue;
        info.layer = layerOf(typeName, stateNames);

        info.ownerName = classOf(wmClass.get());
        const std::vector<std::uint32_t> pidWords = words(pid.get(), XCB_ATOM_CARDINAL);
        if (!pidWords.empty())
            info.ownerPid = pidWords.front();

        const double border = geometry->border_width;
        window.contentBounds = {static_cast<double>(origin->dst_x), static_cast<double>(origin->dst_y),
                                static_cast<double>(geometry->width), static_cast<double>(geometry->height)};
        const std::vector<std::uint32_t> frame = words(extents.get(), XCB_ATOM_CARDINAL);
        if (frame.size() == 4) {
            const double left = frame[0], right = frame[1], top = frame[2], bottom = frame[3];
            info.bounds = {window.contentBounds.x - left, window.contentBounds.y - top,
                           window.contentBounds.width + left + right,
                           window.contentBounds.height + top + bottom};
        } else {
            info.bounds = {window.contentBounds.x - border, window.contentBounds.y - border,
                           window.contentBounds.width + 2 * border, window.contentBounds.height + 2 * border};
        }
        window.depth = geometry->depth;
        window.topLevel = order[i];
        window.topLevelBounds = info.bounds;
        if (tree->parent != root)
            nested.emplace_back(found.size(), tree->parent);
        found.push_back(std::move(window));
    }

    // A managed window lives in its frame: climb to the root's child that holds it.
    for (auto& [index, parent] : nested) {
        xcb_window_t at = parent;
        for (int level = 0; level < kMaxNesting; ++level) {
            auto tree = fetchReply<xcb_query_tree_reply_t>(c, xcb_query_tree(c, at), xcb_query_tree_reply);
            if (!tree)
                break;
            if (tree->parent == root) {
                auto geometry =
                    fetchReply<xcb_get_geometry_reply_t>(c, xcb_get_geometry(c, at), xcb_get_geometry_reply);
                if (geometry) {
                    Listed& window = found[index];
                    window.topLevel = at;
                    window.depth = geometry->depth;
                    window.topLevelBounds = {static_cast<double>(geometry->x),
                                             static_cast<double>(geometry->y),
                                             geometry->width + 2.0 * geometry->border_width,
                                             geometry->height + 2.0 * geometry->border_width};
                }
                break;
            }
            at = tree->parent;
        }
    }
    display.checkBroken();
    return found;
}

} // namespace platform

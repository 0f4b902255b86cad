#pragma once

// For the .cpp files of platform/x11 only: xcb's types stay out of the layer's
// other headers.
#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

namespace platform {

// xcb hands out replies and errors that the caller frees with free().
struct X11Free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T> using X11Reply = std::unique_ptr<T, X11Free>;

// The reply to a request. A window that is gone answers with an error: freed,
// and the reply is null.
template <typename T, typename Cookie, typename Fetch>
X11Reply<T> fetchReply(xcb_connection_t* c, Cookie cookie, Fetch fetch) {
    xcb_generic_error_t* error = nullptr;
    X11Reply<T> reply(fetch(c, cookie, &error));
    std::free(error);
    return reply;
}

// The class part of a WM_CLASS property ("instance\0class\0") as one valid
// UTF-8 line; none when the property is not there or names no class.
std::optional<std::string> classOf(const xcb_get_property_reply_t* reply);

} // namespace platform

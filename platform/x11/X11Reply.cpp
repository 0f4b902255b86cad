#include "platform/x11/X11Reply.h"

#include "platform/x11/X11RunningApplications.h"

namespace platform {

std::optional<std::string> classOf(const xcb_get_property_reply_t* reply) {
    if (!reply || reply->format != 8 || reply->type != XCB_ATOM_STRING)
        return std::nullopt;
    const std::string value(static_cast<const char*>(xcb_get_property_value(reply)),
                            static_cast<size_t>(xcb_get_property_value_length(reply)));
    const size_t end = value.find('\0');
    if (end == std::string::npos || end + 1 >= value.size())
        return std::nullopt;
    std::string name = value.substr(end + 1);
    name = name.substr(0, name.find('\0'));
    if (name.empty())
        return std::nullopt;
    return X11RunningApplications::validUtf8Line(name);
}

} // namespace platform

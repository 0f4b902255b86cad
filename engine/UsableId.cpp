/*
 * Checks a service-given id byte by byte, returning why it is unusable, or empty when usable.
 */
#include "engine/UsableId.h"

namespace engine {

std::string whyUnusableId(const std::string& id) {
    if (id.empty())
        return "is empty";
    for (const char c : id)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'))
            return "holds characters other than letters, digits and \"-\"";
    return {};
}

} // namespace engine

#include "platform/Random.h"

#include <cstdlib>

namespace platform {

std::uint32_t random32() {
    return arc4random();
}

} // namespace platform

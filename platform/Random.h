#pragma once

#include <cstdint>

namespace platform {

// A uniformly random 32-bit number (glibc's arc4random).
std::uint32_t random32();

} // namespace platform

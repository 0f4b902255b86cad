#pragma once

#include <cstddef>
#include <string>

namespace platform {

// MD5 of every byte of the buffer (NUL bytes included), as 32 lower-case hex digits.
std::string md5Hex(const void* data, std::size_t size);
inline std::string md5Hex(const std::string& bytes) {
    return md5Hex(bytes.data(), bytes.size());
}

} // namespace platform

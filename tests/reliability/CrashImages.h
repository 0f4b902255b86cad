#pragma once

#include <cstdint>
#include <string>

// The bytes of the crash child's captures, made so that anyone holding a file
// name can tell whether a stored file is whole: the full image's MD5 is in
// every name, and the reductions are a function of it.
namespace crashimages {

// A full image of some 200 KB, different for every seed.
inline std::string full(std::uint64_t seed) {
    std::string bytes = "\x89PNG\r\n\x1a\n";
    std::uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
    bytes.reserve(200 * 1024 + 16);
    while (bytes.size() < 200 * 1024 + (seed % 4096)) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        bytes.push_back(static_cast<char>(x));
    }
    return bytes;
}

// "_prev" or "_tm" of the full image with this MD5.
inline std::string reduction(const std::string& fullDigest, const std::string& suffix) {
    const std::size_t size = suffix == "_prev" ? 48 * 1024 : 6 * 1024;
    std::string bytes = suffix + " of " + fullDigest + "\n";
    while (bytes.size() < size)
        bytes += fullDigest;
    bytes.resize(size);
    return bytes;
}

} // namespace crashimages

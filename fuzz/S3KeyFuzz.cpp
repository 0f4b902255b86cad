// The S3 key and content-type rules over any file path: they never throw or
// read out of bounds, the encoded key decodes back to the key, only safe bytes
// reach the URL and the string to sign, and a key of unreserved bytes is sent
// as it is.
#include "net/CS3.h"
#include "tools/devserver/DevStorage.h"
#include "tools/devserver/FormCodec.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool isUpperHex(char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path(reinterpret_cast<const char*>(data), size);

    const std::string type = CS3::contentType(path);
    require(type == "image/png" || type == "image/jpeg" || type == "unknown");

    const std::string key = CS3::objectKey(path);
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        require(key == path);
    } else {
        require(key.size() == size - slash && key.front() == '/');
        if (CS3::canFormKey(path)) {
            std::size_t slashes = 0;
            for (const char c : key)
                slashes += c == '/';
            require(slashes >= 3);
        }
    }

    const std::string encoded = CS3::encodeKey(key);
    bool onlyUnreserved = true;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        const auto c = static_cast<unsigned char>(encoded[i]);
        if (c == '%') {
            require(i + 2 < encoded.size() && isUpperHex(encoded[i + 1]) && isUpperHex(encoded[i + 2]));
            i += 2;
        } else {
            require(unreserved(c) || c == '/');
        }
    }
    for (const char c : key)
        onlyUnreserved = onlyUnreserved && (unreserved(static_cast<unsigned char>(c)) || c == '/');
    require(!onlyUnreserved || encoded == key);
    require(FormCodec::percentDecode(encoded) == key);

    // The stand-in finds the same name in what is sent, or refuses it; never a
    // folder above its own.
    if (const auto relative = DevStorage::objectPath(encoded)) {
        require(relative->find('\0') == std::string::npos);
        require(relative->front() != '/');
        require(*relative != ".." && relative->rfind("../", 0) != 0 &&
                relative->find("/../") == std::string::npos &&
                (relative->size() < 3 || relative->compare(relative->size() - 3, 3, "/..") != 0));
    }

    CS3 s3;
    s3.bucketPath = "/bucket/";
    s3.accessKeyId = "AKIDFUZZFUZZFUZZFUZZ";
    s3.secretKey = "FuzzSecretKeyFuzzSecretKeyFuzzSecretKey0";
    s3.endpoint = "https://s3.example.test";
    const auto request = s3.signRequest(path, 1401782709);
    require(request.encodedKey == encoded);
    require(request.url == s3.endpoint + s3.bucketPath + encoded);
    const std::string tail = "x-amz-acl:public-read\n" + s3.bucketPath + encoded;
    require(request.stringToSign.size() >= tail.size() &&
            request.stringToSign.compare(request.stringToSign.size() - tail.size(), tail.size(), tail) == 0);
    for (const auto& line : request.headerLines)
        require(line.find_first_of("\r\n") == std::string::npos);
    return 0;
}

#pragma once

#include "support/StringMap.h"

#include <cstdint>
#include <string>

// The 15 lower-case letters mixed into every request digest and activity-log
// digest; fixed when the program is built.
extern const std::string g_signSalt;

// Request signing, URL-encoding, HMAC-SHA1 and base64. Stateless.
class CCrypto {
public:
    // The signed body: numbered keys, URL-encoded values and "hv".
    static std::string signParams(const StringMap& params);
    // Reads up to the first NUL byte.
    static std::string urlEncode(const char* text);
    static std::string urlEncode(const std::string& text) { return urlEncode(text.c_str()); }
    // key=value pairs in key order joined by "&".
    static std::string buildQuery(StringMap query);
    // The lower-case hex digit of the low four bits.
    static char hexDigit(unsigned value);

    // HMAC-SHA1 of the message up to its first NUL byte, keyed with every byte of key.
    void hmacSha1(const char* message, std::string key, unsigned char digest[20]);
    // Standard base64 with a line break after every 64 characters, none at the end.
    std::string base64Encode(const unsigned char* data, std::uint32_t length);
    // A Content-MD5 value: the base64 of the 16 bytes that 32 hex digits of an MD5 stand for.
    std::string contentMd5(const std::string& md5Hex);
};

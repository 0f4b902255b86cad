/*
 * Builds signed, URL-encoded query strings and small encodings for requests: signParams numbers
 * and encodes parameters and adds an MD5 digest of their raw values with a salt; urlEncode,
 * buildQuery and hexDigit serve it. hmacSha1 and base64Encode wrap OpenSSL, and contentMd5 turns a
 * hex MD5 into its base64 form.
 */
#include "support/CCrypto.h"

#include "support/CUtilBridge.h"

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <memory>
#include <stdexcept>

namespace {
struct BioFree {
    void operator()(BIO* bio) const { BIO_free_all(bio); }
};
using BioChain = std::unique_ptr<BIO, BioFree>;
} // namespace

std::string CCrypto::signParams(const StringMap& params) {
    std::string digestInput;
    StringMap body;
    int position = 1;
    // Keys get their 1-based position in the map's order: {a: "x", b: "y y"} gives a1=x and
    // b2=y+y, and the digest covers "xy y" followed by the salt, using the raw values.
    for (const auto& [key, value] : params) {
        digestInput += value;
        body.emplace(key + std::to_string(position), urlEncode(value.c_str()));
        ++position;
    }
    digestInput += g_signSalt;
    body.emplace("hv", CUtilBridge::md5Hex(digestInput));
    return buildQuery(std::move(body));
}

char CCrypto::hexDigit(unsigned value) {
    // Only the low four bits are used, so 0x2F gives 'f'.
    return "0123456789abcdef"[value & 0xFu];
}

std::string CCrypto::urlEncode(const char* text) {
    std::string out;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        // Letters, digits and -._~ pass unchanged, a space becomes '+', and any other byte becomes
        // %XX in lowercase: "a b/" gives "a+b%2f".
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += hexDigit(c >> 4);
            out += hexDigit(c);
        }
    }
    return out;
}

// Pairs are joined as key=value with '&' in the map's order, values used as given; an empty map
// gives an empty string.
std::string CCrypto::buildQuery(StringMap query) {
    std::string out;
    for (const auto& [key, value] : query) {
        out += key;
        out += '=';
        out += value;
        out += '&';
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

void CCrypto::hmacSha1(const char* message, std::string key, unsigned char digest[20]) {
    unsigned int length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message);
    // SHA-1 digests are 20 bytes, so any other length counts as a failure, as does a null result.
    if (!HMAC(EVP_sha1(), key.data(), static_cast<int>(static_cast<std::int32_t>(key.size())), bytes,
              std::strlen(message), digest, &length) ||
        length != 20)
        throw std::runtime_error("HMAC-SHA1 failed");
}

std::string CCrypto::base64Encode(const unsigned char* data, std::uint32_t length) {
    BIO* base64 = BIO_new(BIO_f_base64());
    BIO* sink = BIO_new(BIO_s_mem());
    if (!base64 || !sink) {
        BIO_free(base64);
        BIO_free(sink);
        throw std::runtime_error("base64: out of memory");
    }
    // The chain owns both BIOs from here on and frees them together; before the push each one is
    // freed on its own.
    BioChain chain(BIO_push(base64, sink));
    if (length > 0 && BIO_write(chain.get(), data, static_cast<int>(length)) != static_cast<int>(length))
        throw std::runtime_error("base64: write failed");
    (void)BIO_flush(chain.get());
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(chain.get(), &memory);
    // An empty memory buffer gives an empty string.
    if (!memory || memory->length == 0)
        return {};
    // Everything but the final line break.
    return std::string(memory->data, memory->length - 1);
}

std::string CCrypto::contentMd5(const std::string& md5Hex) {
    if (md5Hex.size() != 32)
        throw std::invalid_argument("an MD5 has 32 hex digits");
    unsigned char digest[16];
    for (std::size_t i = 0; i < sizeof digest; ++i)
        digest[i] = static_cast<unsigned char>(std::stoi(md5Hex.substr(2 * i, 2), nullptr, 16));
    return base64Encode(digest, sizeof digest);
}

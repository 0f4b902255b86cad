/*
 * Checks version-2 S3 request signatures and Content-MD5 values, and builds S3-style XML error
 * bodies. verify reads the Authorization header and compares the key id. It then checks the
 * request date against the clock within maxSkew, and finally recomputes an HMAC-SHA1 over
 * stringToSign and compares it in constant time. Each refusal comes back as a Verdict with status,
 * S3 error code, message and optional XML details, which errorXml turns into a body.
 */
#include "tools/devserver/S3Verifier.h"

#include "platform/Md5.h"
#include "support/CCrypto.h"
#include "support/HttpDate.h"

#include <openssl/crypto.h>

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

namespace http = boost::beast::http;

namespace {

std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    return std::string(text);
}

// Lowercases byte by byte through unsigned char, so bytes above 127 reach tolower as valid
// arguments.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Escapes angle brackets, ampersands and double quotes; apostrophes pass through unchanged.
std::string xmlEscaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '"':
            out += "&quot;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

// Every refusal built here is a 403 with no details.
S3Verifier::Verdict refusal(const char* code, const char* message) {
    return {false, 403, code, message, {}};
}

} // namespace

S3Verifier::S3Verifier(std::string accessKeyId, std::string secretKey, std::chrono::seconds maxSkew)
    : accessKeyId(std::move(accessKeyId)), secretKey(std::move(secretKey)), maxSkew(maxSkew) {}

std::string S3Verifier::stringToSign(const Request& request) {
    // Groups x-amz- headers under their lowercased names; the map sorts the names. Repeats of one
    // name keep their order and are joined with commas, so "X-Amz-Meta-A: 1" and "x-amz-meta-a: 2"
    // give "x-amz-meta-a:1,2".
    std::map<std::string, std::vector<std::string>> amz;
    for (const auto& field : request) {
        const std::string name = lowered(field.name_string());
        if (name.rfind("x-amz-", 0) == 0)
            amz[name].push_back(trimmed(field.value()));
    }
    std::string canonical;
    for (const auto& [name, values] : amz) {
        canonical += name + ":";
        for (std::size_t i = 0; i < values.size(); ++i)
            canonical += (i ? "," : "") + values[i];
        canonical += "\n";
    }
    const std::string_view target = request.target();
    // The query is cut off, so subresources do not enter the signed text.
    const std::string resource(target.substr(0, target.find('?')));
    // When x-amz-date is sent, the Date line is signed empty and the date travels in the canonical
    // headers instead.
    const std::string date =
        amz.count("x-amz-date") ? std::string() : std::string(request[http::field::date]);
    return std::string(request.method_string()) + "\n" + std::string(request[http::field::content_md5]) +
           "\n" + std::string(request[http::field::content_type]) + "\n" + date + "\n" + canonical + resource;
}

std::optional<std::time_t> S3Verifier::parseHttpDate(std::string_view text) {
    return HttpDate::parse(text);
}

S3Verifier::Verdict S3Verifier::verify(const Request& request, std::time_t now) const {
    const std::string authorization(request[http::field::authorization]);
    // The scheme must be "AWS " exactly, with that case and a single blank.
    if (authorization.rfind("AWS ", 0) != 0)
        return refusal("AccessDenied", "The request carries no AWS signature.");
    // Splitting at the last colon keeps any colon inside the key id in it, since the base64
    // signature holds no colon.
    const auto colon = authorization.rfind(':');
    if (colon == std::string::npos || colon < 4)
        return refusal("AccessDenied", "The Authorization header is malformed.");
    const std::string keyId = authorization.substr(4, colon - 4);
    const std::string signature = authorization.substr(colon + 1);
    if (keyId != accessKeyId)
        return refusal("InvalidAccessKeyId",
                       "The AWS Access Key Id you provided does not exist in our records.");

    const auto amzDate = request.find("x-amz-date");
    // x-amz-date takes precedence over Date, as in stringToSign, so the checked time and the
    // signed time come from the same header.
    const std::string dateText(amzDate != request.end() ? amzDate->value() : request[http::field::date]);
    const auto date = parseHttpDate(dateText);
    if (!date)
        return refusal("AccessDenied", "AWS authentication requires a valid Date or x-amz-date header");
    // The skew is absolute, so early and late clocks are treated alike. With maxSkew at 900 s, a
    // request dated 1000 s ahead is refused, while one dated 900 s behind passes.
    const auto skew = std::chrono::seconds(now > *date ? now - *date : *date - now);
    if (skew > maxSkew) {
        // As S3 does, the refusal tells the service's time, so a client can set its own by it.
        Verdict tooSkewed =
            refusal("RequestTimeTooSkewed",
                    "The difference between the request time and the current time is too large.");
        tooSkewed.details = "<RequestTime>" + xmlEscaped(dateText) + "</RequestTime><ServerTime>" +
                            isoTime(now) + "</ServerTime><MaxAllowedSkewMilliseconds>" +
                            std::to_string(std::chrono::milliseconds(maxSkew).count()) +
                            "</MaxAllowedSkewMilliseconds>";
        return tooSkewed;
    }

    CCrypto crypto;
    unsigned char digest[20];
    // The expected signature is the base64 of the 20-byte HMAC-SHA1 of stringToSign under the
    // secret key.
    crypto.hmacSha1(stringToSign(request).c_str(), secretKey, digest);
    const std::string expected = crypto.base64Encode(digest, sizeof digest);
    // The lengths are compared first because CRYPTO_memcmp compares a fixed count. Its running
    // time does not depend on where the bytes differ.
    if (expected.size() != signature.size() ||
        CRYPTO_memcmp(expected.data(), signature.data(), expected.size()))
        return refusal("SignatureDoesNotMatch",
                       "The request signature we calculated does not match the signature "
                       "you provided. Check your key and signing method.");
    return {true, 200, {}, {}, {}};
}

std::string S3Verifier::isoTime(std::time_t time) {
    std::tm utc{};
    // Returns an empty string when the time cannot be broken down into UTC.
    if (!gmtime_r(&time, &utc))
        return {};
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::optional<S3Verifier::Verdict> S3Verifier::checkContentMd5(const Request& request, bool bodyRead) {
    const auto field = request.find(http::field::content_md5);
    if (field == request.end())
        return std::nullopt;
    const std::string_view given = field->value();
    // The base64 of 16 bytes: 22 characters of the alphabet and "==".
    const bool wellFormed = given.size() == 24 && given.substr(22) == "==" &&
                            std::all_of(given.begin(), given.begin() + 22, [](unsigned char c) {
                                return std::isalnum(c) || c == '+' || c == '/';
                            });
    if (!wellFormed)
        return Verdict{false, 400, "InvalidDigest", "The Content-MD5 you specified is not valid.", {}};
    // Without a read body only the form of the value is checked, so a well-formed digest passes at
    // this stage.
    if (!bodyRead)
        return std::nullopt;
    // md5Hex gives hex, and contentMd5 turns it into the header's base64 form. The comparison is
    // exact text, so any other encoding of the same digest is a BadDigest.
    if (CCrypto().contentMd5(platform::md5Hex(request.body())) != given)
        return Verdict{
            false, 400, "BadDigest", "The Content-MD5 you specified did not match what we received.", {}};
    return std::nullopt;
}

std::string S3Verifier::errorXml(const std::string& code, const std::string& message,
                                 const std::string& resource, const std::string& details) {
    // Code, message and resource are escaped, but details go in as given, so they must already be
    // well-formed XML.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>" + xmlEscaped(code) +
           "</Code><Message>" + xmlEscaped(message) + "</Message>" + details + "<Resource>" +
           xmlEscaped(resource) + "</Resource><RequestId>moxtrel-devserver</RequestId></Error>";
}

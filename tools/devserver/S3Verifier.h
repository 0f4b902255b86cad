#pragma once

#include <boost/beast/http.hpp>

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

// Checks the version-2 S3 signature of a request against the service's own key pair.
class S3Verifier {
public:
    using Request = boost::beast::http::request<boost::beast::http::string_body>;

    struct Verdict {
        bool accepted = false;
        unsigned status = 403;
        std::string code; // S3's error code, e.g. "SignatureDoesNotMatch"
        std::string message;
        std::string details; // further elements of the error body, as XML
    };

    S3Verifier(std::string accessKeyId, std::string secretKey, std::chrono::seconds maxSkew);

    Verdict verify(const Request& request, std::time_t now) const;

    // Method, Content-MD5, Content-Type, Date (empty when x-amz-date is sent),
    // the x-amz- headers in canonical form and the resource as sent, "//" included.
    static std::string stringToSign(const Request& request);
    // "Tue, 03 Jun 2014 08:05:09 GMT"; nothing for any other form.
    static std::optional<std::time_t> parseHttpDate(std::string_view text);
    // "2014-06-03T08:05:09Z", as S3 writes ServerTime.
    static std::string isoTime(std::time_t time);
    // Content-MD5 as S3 checks it: nothing when the request carries none or the
    // body gives it; else the refusal (400 InvalidDigest for a value that is no
    // base64 MD5, 400 BadDigest for one the body does not give).
    static std::optional<Verdict> checkContentMd5(const Request& request, bool bodyRead);
    // The XML body S3 sends with an error; details are further elements, as XML.
    static std::string errorXml(const std::string& code, const std::string& message,
                                const std::string& resource, const std::string& details = {});

private:
    std::string accessKeyId;
    std::string secretKey;
    std::chrono::seconds maxSkew;
};

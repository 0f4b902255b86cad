#pragma once

#include "net/CCurl.h"
#include "support/CCrypto.h"

#include <atomic>
#include <ctime>
#include <string>
#include <vector>

// Uploads one screenshot file to S3 with a PUT signed by version 2 of the S3
// request signature.
class CS3 : public CCurl, public CCrypto {
public:
    // What one signed PUT carries; the secret key is not part of it.
    struct SignedRequest {
        std::string contentType;
        std::string contentMd5; // base64 of the body's MD5; empty: no Content-MD5 is sent
        std::string date;
        std::string key;        // the object's name, as objectKey gives it
        std::string encodedKey; // as it goes in the URL and the string to sign
        std::string stringToSign;
        std::string url;
        // Content-Type, Content-MD5 (when given), Date, x-amz-acl, Authorization, in the order they are sent.
        std::vector<std::string> headerLines;
    };

    // The reply of a PUT that was not made because the file's bytes do not
    // give the MD5 the caller expects of them.
    static constexpr const char* kBytesChanged =
        "error : the file's bytes do not give the MD5 expected of them";

    // The raw reply of the PUT, status line included; a text without any
    // success phrase when the file is not sent (see canFormKey, unreadable files).
    // Every PUT carries Content-MD5, so S3 refuses bytes damaged on the way.
    // When sentMd5 is given empty, it receives the MD5 hex of the bytes sent, from
    // the one read of the file; given with an MD5, bytes that do not give it are
    // not sent (kBytesChanged). An S3 refusal for a clock too far from its own
    // corrects the clock that signs the next uploads (clockOffset).
    std::string upload(std::string path, std::string* sentMd5 = nullptr);

    // "image/png", "image/jpeg" or "unknown", from the text after the last ".".
    static std::string contentType(std::string path);
    // From the last "/" on, its first two "_" turned into "/"; a path without
    // "/" unchanged.
    static std::string objectKey(std::string path);
    // False when the last path component holds fewer than two "_": such a file
    // has no key and upload refuses it without any transfer.
    static bool canFormKey(const std::string& path);
    // Every byte outside RFC 3986's unreserved set, "/" kept, as %XX (upper-case
    // hex), so the path S3 signs is the one curl sends and decodes to the key.
    static std::string encodeKey(const std::string& key);

    // The request upload sends for the file at the given moment; contentMd5 is
    // the base64 of the body's 16-byte MD5, or empty for none.
    SignedRequest signRequest(const std::string& path, std::time_t now, const std::string& contentMd5 = {});
    // "%a, %d %b %Y %H:%M:%S GMT" in UTC with English names, whatever the locale.
    static std::string httpDate(std::time_t time);

    std::string bucketPath;
    std::string accessKeyId;
    std::string secretKey; // only ever the HMAC key: never sent, logged or shown
    std::string endpoint;

    // Seconds added to the computer's clock for the Date that signs a PUT: the
    // service's time less ours, as the last skew refusal told it; 0 until one
    // comes. Read and written by the uploads on the dispatch thread.
    std::atomic<long long> clockOffset{0};

private:
    // After a skew refusal: the service's time less ours becomes the offset, logged once.
    void noteClockSkew(const std::string& reply);
};

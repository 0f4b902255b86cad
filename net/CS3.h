#pragma once

#include "net/CCurl.h"
#include "support/CCrypto.h"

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
        std::string date;
        std::string key;        // the object's name, as objectKey gives it
        std::string encodedKey; // as it goes in the URL and the string to sign
        std::string stringToSign;
        std::string url;
        // Content-Type, Date, x-amz-acl, Authorization, in the order they are sent.
        std::vector<std::string> headerLines;
    };

    // The raw reply of the PUT, status line included; a text without any
    // success phrase when the file is not sent (see canFormKey, unreadable files).
    // When sentMd5 is given empty, it receives the MD5 hex of the bytes sent, from
    // the one read of the file.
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

    // The request upload sends for the file at the given moment.
    SignedRequest signRequest(const std::string& path, std::time_t now);
    // "%a, %d %b %Y %H:%M:%S GMT" in UTC with English names, whatever the locale.
    static std::string httpDate(std::time_t time);

    std::string bucketPath;
    std::string accessKeyId;
    std::string secretKey; // only ever the HMAC key: never sent, logged or shown
    std::string endpoint;
};

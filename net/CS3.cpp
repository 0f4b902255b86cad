/*
 * Builds and sends one signed S3 PUT per screenshot file. upload checks that a key can be formed,
 * reads the file once, and checks or reports its MD5. signRequest then derives the type, key, Date
 * and HMAC signature, and the headers go on the inherited CCurl list that HeaderReset empties on
 * every return. A skew refusal in the reply resets clockOffset, which shifts the Date of every
 * later signature.
 */
#include "net/CS3.h"

#include "net/S3ClockSkew.h"
#include "platform/Folders.h"
#include "platform/Md5.h"
#include "platform/SystemLog.h"
#include "platform/TextFile.h"
#include "support/HttpDate.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>

namespace {

// Replies for uploads stopped before any transfer; none of them holds CCurl's failure phrase, so a
// reader can tell them from a failed transfer.
const char* const kNoKeyReply = "error : S3 object key cannot be formed from the file name";
const char* const kUnreadableReply = "error : S3 upload cannot read the file";
const char* const kUnsignedReply = "error : S3 request could not be signed";

// Empties the header list however the upload ends.
class HeaderReset {
public:
    explicit HeaderReset(CCurl& curl) : curl(curl) {}
    ~HeaderReset() { curl.clearHeaders(); }
    HeaderReset(const HeaderReset&) = delete;
    HeaderReset& operator=(const HeaderReset&) = delete;

private:
    CCurl& curl;
};

} // namespace

std::string CS3::contentType(std::string path) {
    // Only lower-case "png" and "jpg" are known: "a_b_c.PNG" or "a_b_c.jpeg" give "unknown".
    const auto dot = path.rfind('.');
    if (dot == std::string::npos)
        return "unknown";
    const std::string extension = path.substr(dot + 1);
    if (extension == "png")
        return "image/png";
    if (extension == "jpg")
        return "image/jpeg";
    return "unknown";
}

std::string CS3::objectKey(std::string path) {
    // substr(slash) keeps the "/": "shots/abc_def_ghi.png" gives "/abc/def/ghi.png", and a third
    // "_" would stay as it is.
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return path;
    std::string key = path.substr(slash);
    for (int i = 0; i < 2; ++i)
        if (const auto underscore = key.find('_'); underscore != std::string::npos)
            key[underscore] = '/';
    return key;
}

bool CS3::canFormKey(const std::string& path) {
    // Mirrors objectKey: a path without "/" is its own key, underscores or not.
    if (path.find('/') == std::string::npos)
        return true;
    const std::string name = platform::fileNameOf(path);
    const auto first = name.find('_');
    return first != std::string::npos && name.find('_', first + 1) != std::string::npos;
}

std::string CS3::encodeKey(const std::string& key) {
    static const char* const kHex = "0123456789ABCDEF";
    std::string out;
    // At least one byte out per byte in; an escaped byte takes three, e.g. a space (0x20) becomes
    // "%20".
    out.reserve(key.size());
    for (const char c : key) {
        const auto byte = static_cast<unsigned char>(c);
        const bool unreserved = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                                (byte >= '0' && byte <= '9') || byte == '-' || byte == '.' || byte == '_' ||
                                byte == '~';
        if (unreserved || byte == '/') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string CS3::httpDate(std::time_t time) {
    return HttpDate::format(time);
}

CS3::SignedRequest CS3::signRequest(const std::string& path, std::time_t now, const std::string& contentMd5) {
    SignedRequest request;
    request.contentType = contentType(path);
    request.contentMd5 = contentMd5;
    request.date = httpDate(now);
    request.key = objectKey(path);
    request.encodedKey = encodeKey(request.key);
    // bucketPath ends with "/" and the key begins with one: both the resource and
    // the URL hold "//" there, and S3 is asked for exactly that. S3 signs the
    // path as sent, so both take the encoded key.
    request.stringToSign = "PUT\n" + contentMd5 + "\n" + request.contentType + "\n" + request.date + "\n" +
                           "x-amz-acl:public-read\n" + bucketPath + request.encodedKey;
    unsigned char digest[20];
    hmacSha1(request.stringToSign.c_str(), secretKey, digest);
    const std::string signature = base64Encode(digest, sizeof digest);
    request.url = endpoint + bucketPath + request.encodedKey;
    // Content-Type, Content-MD5 and Date are signed as they are sent, so a change to these lines
    // must change the string to sign with it.
    request.headerLines = {"Content-Type: " + request.contentType};
    if (!contentMd5.empty())
        request.headerLines.push_back("Content-MD5: " + contentMd5);
    for (std::string line : {"Date: " + request.date, std::string("x-amz-acl: public-read"),
                             "Authorization: AWS " + accessKeyId + ":" + signature})
        request.headerLines.push_back(std::move(line));
    return request;
}

std::string CS3::upload(std::string path, std::string* sentMd5) {
    // Constructed first, so every return below, including a refusal after some headers were
    // stored, leaves the list empty for the next transfer.
    HeaderReset reset(*this);
    // Checked before reading, so a file without a key is refused without being read.
    if (!canFormKey(path)) {
        platform::systemLog("S3 upload refused: no object key can be formed from \"" +
                            platform::fileNameOf(path) + "\"");
        return kNoKeyReply;
    }
    // An unreadable file is not sent as an empty object: a success for it would
    // let the queue delete a file whose bytes never left the machine.
    std::string bytes;
    if (!platform::readWholeFile(path, bytes)) {
        platform::systemLog("S3 upload skipped: cannot read " + path + ": " + std::strerror(errno));
        return kUnreadableReply;
    }
    const std::string md5 = platform::md5Hex(bytes);
    // Given empty, the MD5 is handed back before the PUT, so it is set even when the PUT then
    // fails; a later call that passes it back sends only the same bytes.
    if (sentMd5 && sentMd5->empty())
        *sentMd5 = md5;
    else if (sentMd5 && *sentMd5 != md5)
        return kBytesChanged;
    SignedRequest request;
    try {
        // The Date is the local clock plus clockOffset; an exception from signing ends the upload
        // with kUnsignedReply instead of escaping.
        request = signRequest(path, std::time(nullptr) + clockOffset.load(), contentMd5(md5));
    } catch (const std::exception& error) {
        platform::systemLog(std::string("S3 upload not signed: ") + error.what());
        return kUnsignedReply;
    }
    for (const auto& line : request.headerLines)
        if (!addHeader(line)) {
            platform::systemLog("S3 upload not started: the request headers could not be stored");
            return kUnsignedReply;
        }
    std::string reply = put(request.url, bytes.data(), bytes.size());
    // Every reply is checked, a failure text too; only one naming a skew changes the offset.
    noteClockSkew(reply);
    return reply;
}

void CS3::noteClockSkew(const std::string& reply) {
    const auto serverTime = S3ClockSkew::serverTimeOf(reply);
    if (!serverTime)
        return;
    // Taken against the raw clock, so it replaces the last offset rather than adding to it: a
    // service 300 s ahead gives 300, logged as "behind by 5 minutes", and later Dates use time +
    // 300.
    const long long offset = static_cast<long long>(*serverTime) - static_cast<long long>(std::time(nullptr));
    clockOffset = offset;
    platform::systemLog("The computer's clock is " + S3ClockSkew::describe(offset) +
                        " against the S3 service's; uploads are signed with the service's time from now on");
}

#include "engine/UploadReply.h"

#include <gtest/gtest.h>

namespace {

using Verdict = UploadReply::Verdict;

const std::string kMd5 = "0123456789abcdef0123456789abcdef";
const std::string kOther = "fedcba9876543210fedcba9876543210";

UploadReply::Transfer s3(const std::string& md5 = kMd5) {
    UploadReply::Transfer t;
    t.sentMd5 = md5;
    return t;
}

// A PUT that carried Content-MD5: the bucket checked the bytes itself.
UploadReply::Transfer s3Checked(const std::string& md5 = kMd5) {
    UploadReply::Transfer t = s3(md5);
    t.contentMd5Sent = true;
    return t;
}

UploadReply::Transfer webApi(int status) {
    UploadReply::Transfer t;
    t.bodyOnly = true;
    t.status = status;
    return t;
}

TEST(UploadReply, CannedRepliesOfBothClients) {
    const std::string ok = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nETag: \"" + kMd5 + "\"\r\n\r\n";
    const struct {
        const char* what;
        std::string text;
        UploadReply::Transfer transfer;
        Verdict verdict;
        int status;
    } rows[] = {
        {"plain S3 success", ok, s3(), Verdict::Delivered, 200},
        {"100-continue, then 200", "HTTP/1.1 100 Continue\r\n\r\n" + ok, s3(), Verdict::Delivered, 200},
        {"100-continue, then 403", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 403 Forbidden\r\n\r\n<Error/>",
         s3(), Verdict::Refused, 403},
        {"only an interim answer", "HTTP/1.1 100 Continue\r\n\r\n", s3(), Verdict::ServiceFailing, 0},
        {"500 quoting both phrases",
         "HTTP/1.1 500 Internal Server Error\r\nContent-Type: text/plain\r\n\r\n"
         "HTTP/1.1 200 OK\r\nsuccessfully uploaded to nowhere",
         s3(), Verdict::ServiceFailing, 500},
        {"403 quoting the status phrase in a header",
         "HTTP/1.1 403 Forbidden\r\nX-Note: HTTP/1.1 200 OK\r\n\r\n", s3(), Verdict::Refused, 403},
        {"204 with the upload phrase",
         "HTTP/1.1 204 No Content\r\nETag: \"" + kMd5 + "\"\r\n\r\nsuccessfully uploaded to bucket", s3(),
         Verdict::Delivered, 204},
        {"200 without an ETag", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", s3(), Verdict::Refused, 200},
        {"200 without an ETag, nothing to compare", "HTTP/1.1 200 OK\r\n\r\n", s3(""), Verdict::Refused, 200},
        {"garbage 200 without an ETag", "HTTP/1.1 200 OK\r\n\r\n\x7f<<garbage>>\x01", s3(), Verdict::Refused,
         200},
        {"an ETag only in the body", "HTTP/1.1 200 OK\r\n\r\nETag: \"" + kMd5 + "\"", s3(), Verdict::Refused,
         200},
        {"201 without either phrase", "HTTP/1.1 201 Created\r\n\r\n", s3(), Verdict::Refused, 201},
        {"200 in another wording", "HTTP/1.1 200 Fine\r\n\r\n", s3(), Verdict::Refused, 200},
        {"bare line ends", "HTTP/1.1 100 Continue\n\nHTTP/1.1 200 OK\nETag: \"" + kMd5 + "\"\n\n", s3(),
         Verdict::Delivered, 200},
        {"ETag matches", "HTTP/1.1 200 OK\r\nETag: \"" + kMd5 + "\"\r\n\r\n", s3(), Verdict::Delivered, 200},
        {"ETag in upper case, name in lower",
         "HTTP/1.1 200 OK\r\netag: \"0123456789ABCDEF0123456789ABCDEF\"\r\n\r\n", s3(), Verdict::Delivered,
         200},
        {"ETag mismatch", "HTTP/1.1 200 OK\r\nETag: \"" + kOther + "\"\r\n\r\n", s3(), Verdict::Refused, 200},
        {"ETag not a digest", "HTTP/1.1 200 OK\r\nETag: \"abc-2\"\r\n\r\n", s3(), Verdict::Refused, 200},
        {"ETag with nothing to compare", "HTTP/1.1 200 OK\r\nETag: \"" + kOther + "\"\r\n\r\n", s3(""),
         Verdict::Delivered, 200},
        {"ETag of an interim answer is not the object's",
         "HTTP/1.1 100 Continue\r\nETag: \"" + kOther + "\"\r\n\r\n" + ok, s3(), Verdict::Delivered, 200},
        {"only an interim answer carries an ETag",
         "HTTP/1.1 100 Continue\r\nETag: \"" + kMd5 + "\"\r\n\r\nHTTP/1.1 200 OK\r\n\r\n", s3(),
         Verdict::Refused, 200},
        {"a proxy's tunnel, then 200", "HTTP/1.1 200 Connection established\r\nProxy-agent: p\r\n\r\n" + ok,
         s3(), Verdict::Delivered, 200},
        {"a proxy's tunnel, 100-continue, then 403",
         "HTTP/1.1 200 Connection established\r\n\r\nHTTP/1.1 100 Continue\r\n\r\n"
         "HTTP/1.1 403 Forbidden\r\nContent-Length: 7\r\n\r\n<Error/>",
         s3(), Verdict::Refused, 403},
        {"a proxy's tunnel and nothing after it", "HTTP/1.1 200 Connection established\r\n\r\n", s3(),
         Verdict::Refused, 200},
        {"a 403 whose body begins like a status line",
         "HTTP/1.1 403 Forbidden\r\nContent-Length: 40\r\n\r\nHTTP/1.1 200 OK\r\nETag: \"" + kMd5 +
             "\"\r\n\r\n",
         s3(), Verdict::Refused, 403},
        {"Content-MD5 sent: an encrypted bucket's ETag is no MD5",
         "HTTP/1.1 200 OK\r\nETag: \"" + kOther + "\"\r\n\r\n", s3Checked(), Verdict::Delivered, 200},
        {"Content-MD5 sent: any ETag will do", "HTTP/1.1 200 OK\r\nETag: \"abc-2\"\r\n\r\n", s3Checked(),
         Verdict::Delivered, 200},
        {"Content-MD5 sent: a 200 without an ETag stored nothing we know of",
         "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", s3Checked(), Verdict::Refused, 200},
        {"bytes that are not those the name was made of",
         "error : the file's bytes do not give the MD5 expected of them", s3Checked(), Verdict::Unsendable,
         0},
        {"garbage status line", "HTTP/1.1 2x0 OK\r\n\r\n", s3(), Verdict::ServiceFailing, 0},
        {"S3 transfer failed", "error : curl failed", s3(), Verdict::ServiceFailing, 0},
        {"no handle", "", s3(), Verdict::ServiceFailing, 0},
        {"S3 file unreadable", "error : S3 upload cannot read the file", s3(), Verdict::Refused, 0},
        {"web API success", "The file a.txt has been successfully uploaded to uploads/a.txt\n", webApi(200),
         Verdict::Delivered, 200},
        {"web API 201 with the phrase", "successfully uploaded to uploads/a.txt", webApi(201),
         Verdict::Delivered, 201},
        {"web API 500 quoting the phrase", "it was not successfully uploaded to anywhere", webApi(500),
         Verdict::ServiceFailing, 500},
        {"web API 404 quoting the phrase", "not successfully uploaded to anywhere", webApi(404),
         Verdict::Refused, 404},
        {"web API 200 without the phrase", "{\"error\":\"later\"}", webApi(200), Verdict::Refused, 200},
        {"web API body that looks like a status line", "HTTP/1.1 200 OK\r\n\r\n", webApi(200),
         Verdict::Refused, 200},
        {"web API transfer failed", "error : curl failed", webApi(0), Verdict::ServiceFailing, 0},
        {"web API transfer failed after a 200", "error : curl failed", webApi(200), Verdict::ServiceFailing,
         0},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const UploadReply reply = UploadReply::read(row.text, row.transfer);
        EXPECT_EQ(reply.verdict, row.verdict) << reply.reason;
        EXPECT_EQ(reply.status, row.status);
        EXPECT_EQ(reply.reason.empty(), reply.delivered());
    }
}

// A refusal lasts when asking again cannot change it by itself.
TEST(UploadReply, WhichRefusalsLast) {
    auto s3Error = [](int status, const std::string& code) {
        return "HTTP/1.1 " + std::to_string(status) +
               " X\r\nContent-Type: application/xml\r\n\r\n<Error><Code>" + code +
               "</Code><Message>m</Message></Error>";
    };
    const struct {
        std::string text;
        UploadReply::Transfer transfer;
        bool lasting;
    } rows[] = {
        {s3Error(403, "SignatureDoesNotMatch"), s3Checked(), true},
        {s3Error(403, "InvalidAccessKeyId"), s3Checked(), true},
        {s3Error(404, "NoSuchBucket"), s3Checked(), true},
        {s3Error(403, "RequestTimeTooSkewed"), s3Checked(), false},
        {s3Error(403, "RequestExpired"), s3Checked(), false},
        {s3Error(400, "BadDigest"), s3Checked(), false},
        {"HTTP/1.1 408 Request Timeout\r\n\r\n", s3Checked(), false},
        {"HTTP/1.1 429 Too Many Requests\r\n\r\n", s3Checked(), false},
        {"HTTP/1.1 200 OK\r\n\r\n", s3(), false},
        {"not successfully uploaded", webApi(404), true},
        {"not successfully uploaded", webApi(429), false},
        {"{\"error\":\"later\"}", webApi(200), false},
        {"S3 file unreadable", s3(), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.text);
        const UploadReply reply = UploadReply::read(row.text, row.transfer);
        EXPECT_EQ(reply.verdict, Verdict::Refused);
        EXPECT_EQ(reply.lasting, row.lasting) << reply.reason;
    }
    EXPECT_NE(UploadReply::read(s3Error(403, "RequestTimeTooSkewed"), s3Checked())
                  .reason.find("RequestTimeTooSkewed"),
              std::string::npos);
}

TEST(UploadReply, WithoutTheJobsViewOnlyAStatusLineCanSucceed) {
    EXPECT_TRUE(UploadReply::read("HTTP/1.1 200 OK\r\n\r\n").delivered());
    EXPECT_TRUE(UploadReply::read("HTTP/1.1 200 OK\r\nETag: \"" + kOther + "\"\r\n\r\n").delivered());
    EXPECT_EQ(UploadReply::read("successfully uploaded to").verdict, Verdict::Refused);
    EXPECT_EQ(UploadReply::read("error : curl failed!").verdict, Verdict::ServiceFailing);
}

TEST(UploadReply, ReasonsStayOnOneShortLine) {
    const UploadReply reply =
        UploadReply::read("HTTP/1.1 404 Not\x01Found " + std::string(200, 'x') + "\r\n\r\n");
    EXPECT_EQ(reply.reason.find('\x01'), std::string::npos);
    EXPECT_LT(reply.reason.size(), 140u);
}

} // namespace

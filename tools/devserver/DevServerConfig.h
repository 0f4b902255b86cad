#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// Plain data of the stand-in web service: its accounts, options, fault switch
// and what it recorded.

struct DevProject {
    std::string jobId;
    std::string jobName;
};

struct DevAccount {
    std::string email;
    std::string passwordMd5; // what the client sends as "p"
    std::string userId;
    std::string uniqueId;
    std::string name;
    std::string thumb;
    std::vector<DevProject> projects;
};

// The demo account that answers when no accounts are given.
inline constexpr const char* kDevDemoEmail = "demo@moxtrel.test";
inline constexpr const char* kDevDemoPassword = "moxtrel-demo";

DevAccount devDemoAccount(const std::string& email = kDevDemoEmail,
                          const std::string& password = kDevDemoPassword);
DevAccount devAccount(const std::string& email, const std::string& password, const std::string& userId,
                      const std::string& uniqueId, const std::string& name, const std::string& thumb,
                      std::vector<DevProject> projects);

enum class DevFaultKind {
    None,
    Error500, // status 500 with a body
    Close,    // the connection closed without an answer
    Stall,    // the answer after a delay
    Dead,     // no answer until the client gives up
    Garbage,  // status 200 with bytes that are neither JSON nor a success phrase
    // status 500 whose body quotes both success phrases, "HTTP/1.1 200 OK" and
    // "successfully uploaded to": only a client that reads the status line itself
    // sees the failure
    Error500Quoting,
    // the body damaged on the way, and nothing stored: a PUT that carries
    // Content-MD5 is refused with 400 BadDigest, as S3 refuses it; one without
    // gets a 200 whose ETag is the damaged body's MD5
    WrongEtag,
    // a 4xx (status, 403 unless given) with a short body, as a service refusing a request
    Refuse,
    // an S3 PUT stored as always, answered with an ETag that is not the body's
    // MD5, as a bucket with server-side encryption (SSE-KMS, SSE-C) answers
    OpaqueEtag,
    // 307 to the location followed by the request's target, as a service that has moved
    Redirect,
};

struct DevFault {
    DevFaultKind kind = DevFaultKind::None;
    int count = -1;         // hits before the switch turns itself off; -1: no end
    double fraction = 1.0;  // share of matching requests hit, spread evenly (0.5: every second)
    std::string pathPrefix; // only targets that start with it; empty: all
    std::chrono::milliseconds stall{1000};
    int status = 403;                // the status of a refusal
    std::optional<std::string> body; // bytes of a 500 or garbage reply instead of the default
    std::string location;            // a redirect's: scheme and host, the target follows
};

struct DevServerOptions {
    std::string storageDir = "moxtrel-devserver-data"; // uploads/ and s3/ below it
    std::string logFile;                               // one JSON line per request; empty: none
    std::vector<DevAccount> accounts;                  // empty: the demo account
    std::string s3AccessKeyId = "AKIDMOXTRELDEVSERVER";
    std::string s3SecretKey = "MoxtrelDevServerSecretKeyForLocalUse0001";
    std::string bucketPath = "/moxtrel-shots/";
    std::uint16_t port = 0; // 0: any free port
    std::size_t maxBodyBytes = 64u << 20;
    std::chrono::seconds maxDateSkew{15 * 60};
    // Added to the computer's clock for the service's own time: a client's
    // clock behind or ahead of the service's, for tests.
    std::chrono::seconds clockOffset{0};
    // Every answer ends its connection, as some servers and proxies do.
    bool closeAfterEachReply = false;
    std::chrono::seconds idleTimeout{60}; // a connection silent that long is closed
};

struct DevRequestRecord {
    std::string method;
    std::string target;
    unsigned status = 0; // 0: no answer was sent
    std::uint64_t requestBytes = 0;
    std::uint64_t responseBytes = 0;
    double milliseconds = 0;
    std::string fault; // the fault that hit it, if any
    // As received, in order; kept in memory only, never written to the log file.
    std::vector<std::pair<std::string, std::string>> headers;
    // A small form-encoded body as received; in memory only, like the headers.
    std::string formBody;
};

struct DevStoredFile {
    std::string key;  // upload: the stored name; S3: the decoded key, from its first "/"
    std::string path; // where it lies under the storage folder
    std::uint64_t size = 0;
    std::string contentType;  // S3: the Content-Type sent
    std::string formFilename; // upload: the "filename" field
};

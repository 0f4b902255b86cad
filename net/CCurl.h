#pragma once

#include "net/CurlConnectionShare.h"
#include "net/CurlHeaderList.h"
#include "support/StringMap.h"

#include <curl/curl.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

struct CurlTransferKind;

// The HTTP client: blocking transfers over libcurl's easy interface. One easy
// handle is kept per client and reset after every transfer, so no option
// carries over but its connection cache does (its own, or one it shares with
// other clients): a queue of uploads goes out over one kept-alive connection.
// Every transfer returns one text, the reply or a fixed error text; nothing
// throws on a failed transfer.
class CCurl {
public:
    // The reply collected so far; always NUL-terminated after the last byte.
    struct ResponseBuffer {
        ResponseBuffer();
        ~ResponseBuffer();
        ResponseBuffer(const ResponseBuffer&) = delete;
        ResponseBuffer& operator=(const ResponseBuffer&) = delete;
        // Up to the first NUL byte.
        std::string text() const { return std::string(data); }

        char* data = nullptr;
        std::uint64_t length = 0;
        // Set when the reply grew past kMaxReplyBytes: the transfer was given up.
        bool overflowed = false;
    };

    // The body of a PUT; the bytes belong to the caller.
    struct UploadSource {
        const char* data = nullptr;
        std::uint64_t count = 0;
        std::uint64_t position = 0;
    };

    // A transfer that moves fewer bytes per second than the limit for that many
    // seconds is given up.
    struct LowSpeedLimit {
        long bytesPerSecond = 1;
        long seconds = 60;
    };

    // The fixed texts of a failed transfer: post and get, uploadFile and put.
    static constexpr const char* kPostFailed = "error : curl failed!";
    static constexpr const char* kTransferFailed = "error : curl failed";
    // The phrase both of them hold: a reader that looks for it finds either.
    static constexpr std::string_view kFailedPhrase = "curl failed";
    static_assert(std::string_view(kPostFailed).find(kFailedPhrase) != std::string_view::npos);
    static_assert(std::string_view(kTransferFailed).find(kFailedPhrase) != std::string_view::npos);
    // The text is one of the two failure texts, whole.
    static bool isFailureText(std::string_view text) {
        return text == kPostFailed || text == kTransferFailed;
    }
    // The text holds the phrase of both failure texts anywhere.
    static bool holdsFailurePhrase(std::string_view text) {
        return text.find(kFailedPhrase) != std::string_view::npos;
    }
    // No reply the service sends is anywhere near this; a larger one is given
    // up as a failed transfer instead of being held and logged whole.
    static constexpr std::uint64_t kMaxReplyBytes = 4u << 20;
    // A PUT body larger than this is sent only after the server's "100 Continue".
    static constexpr std::uint64_t kExpectContinueBytes = 1u << 20;

    // Initialises libcurl for the process first (globalInit).
    CCurl();
    ~CCurl();
    CCurl(const CCurl&) = delete;
    CCurl& operator=(const CCurl&) = delete;

    // libcurl's global state, set up once per process by the first call (the
    // first client's construction, before any of its transfers) and kept until
    // the process ends: one client's end must not tear it down under another.
    // Whether that one set-up succeeded.
    static bool globalInit();

    // From the next transfer on, connections come from and go to the shared
    // cache (nothing changes when it could not be made). Not while a transfer runs.
    void shareConnections(std::shared_ptr<CurlConnectionShare> share);

    // False when the line could not be stored.
    bool addHeader(const std::string& line);
    void clearHeaders() { headers.clear(); }
    std::vector<std::string> headerLines() const { return headers.lines(); }

    // The reply body, or "error : curl failed!".
    std::string post(std::string url, std::string fields);
    // Multipart form: "sendfile" (the file) and "filename" (the path as given).
    // The reply body, "error : curl failed", or the empty text without a handle.
    std::string uploadFile(std::string url, std::string path);
    // Status line, headers and body, "error : curl failed", or the empty text without a handle.
    // Bodies up to kExpectContinueBytes go out at once, without "Expect: 100-continue".
    std::string put(std::string url, const char* data, std::uint64_t size);
    // Status line, headers and body, or "error : curl failed!".
    std::string get(std::string url);

    // A copy of the stored value, or the empty text.
    std::string getInfo(const std::string& key) const;

    static std::size_t writeCallback(char* contents, std::size_t size, std::size_t count, void* buffer);
    static std::size_t readCallback(char* destination, std::size_t size, std::size_t count, void* source);

    // Applies to every transfer started afterwards, in any CCurl; tests shorten it.
    static void setLowSpeedLimit(LowSpeedLimit limit);
    static LowSpeedLimit lowSpeedLimit();
    // A CA bundle trusted instead of the system's, for every transfer started
    // afterwards in any CCurl; empty: the system's. Tests trust their own
    // certificate authority with it; verification itself is never turned off.
    static void setCaFile(const std::string& path);

    // Given libcurl's result code in decimal after each transfer (uploadFile: after a failed one).
    std::function<void(const std::string&)> statusCallback;

protected:
    // "TotalTime" (after a 200) and "ResponseCode" (0 when none came) of the last transfer.
    void storeTransferInfo(CURL* handle);

    CurlHeaderList headers;

private:
    // The frame every transfer shares: the kept handle, the options that
    // setOptions sets plus the limits, the run, what follows it for that kind,
    // and a reset. A setup failure is logged and ends it without a transfer.
    std::string run(const CurlTransferKind& kind,
                    const std::function<CURLcode(CURL*, ResponseBuffer&)>& setOptions);

    // Held while the handle lives: the handle goes first.
    std::shared_ptr<CurlConnectionShare> connections;
    // Made at the first transfer; only the dispatch thread's transfers use it.
    CurlEasy easy;
    StringMap info;
    mutable std::mutex infoMutex;
};

#include "net/CCurl.h"

#include "platform/SystemLog.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

const char* const kPostError = CCurl::kPostFailed;
const char* const kUploadError = CCurl::kTransferFailed;
const char* const kUserAgent = "libcurl-agent/1.0";

// Without these a server that accepts and then stays silent would hold the one
// dispatch thread, and every later job behind it, for ever.
constexpr long kConnectTimeoutSeconds = 30;
// A service that moves its pages needs a hop or two; more is a loop.
constexpr long kMaxRedirects = 5;
std::atomic<long> g_lowSpeedBytes{1};
std::atomic<long> g_lowSpeedSeconds{60};
std::mutex g_caFileMutex;
std::string g_caFile;

std::string caFile() {
    std::lock_guard lock(g_caFileMutex);
    return g_caFile;
}

// Sets options in the order given and keeps the first failure; later ones are skipped.
class CurlOptions {
public:
    explicit CurlOptions(CURL* handle) : handle(handle) {}
    template <typename T> CurlOptions& set(CURLoption option, T value) {
        if (code == CURLE_OK)
            code = curl_easy_setopt(handle, option, value);
        return *this;
    }
    CURLcode result() const { return code; }

private:
    CURL* handle;
    CURLcode code = CURLE_OK;
};

bool isHttpsUrl(const std::string& url) {
    return url.size() >= 8 && std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(a)) == b;
           });
}

// Redirects are followed, but never from https down to plain http (the
// request's body and its credentials would go out in the clear), and only a few hops.
CurlOptions& followRedirects(CurlOptions& options, const std::string& url) {
    return options.set(CURLOPT_FOLLOWLOCATION, 1L)
        .set(CURLOPT_MAXREDIRS, kMaxRedirects)
        .set(CURLOPT_REDIR_PROTOCOLS_STR, isHttpsUrl(url) ? "https" : "http,https");
}

// Scheme, host and port of a web address; never its path or query.
std::string siteOf(const std::string& url) {
    CURLU* parsed = curl_url();
    std::string site;
    if (parsed && curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            site = std::string(scheme) + "://" + host;
            if (curl_url_get(parsed, CURLUPART_PORT, &port, 0) == CURLUE_OK)
                site += std::string(":") + port;
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return site.empty() ? "an address that cannot be read" : site;
}

// The one line of a redirect that the limits above refused, naming where it
// pointed; nothing when the transfer failed for another reason.
void logRefusedRedirect(CURL* handle, CURLcode code) {
    if (code != CURLE_UNSUPPORTED_PROTOCOL && code != CURLE_TOO_MANY_REDIRECTS)
        return;
    long hops = 0;
    char* target = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_COUNT, &hops) != CURLE_OK)
        hops = 0;
    if (code == CURLE_TOO_MANY_REDIRECTS)
        curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target);
    else if (hops > 0)
        curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &target);
    if (!target)
        return;
    platform::systemLog("A redirect to " + siteOf(target) + " was refused (" +
                        (code == CURLE_TOO_MANY_REDIRECTS
                             ? "more than " + std::to_string(kMaxRedirects) + " hops"
                             : std::string("not https after an https address")) +
                        "); the request failed");
}

} // namespace

CCurl::ResponseBuffer::ResponseBuffer() {
    data = static_cast<char*>(std::malloc(1));
    if (!data) {
        std::printf("not enough memory (realloc returned NULL)\n");
        std::exit(1);
    }
    data[0] = '\0';
}

CCurl::ResponseBuffer::~ResponseBuffer() {
    std::free(data);
}

CCurl::CCurl() {
    globalInit();
}

CCurl::~CCurl() = default;

bool CCurl::globalInit() {
    static const bool initialised = [] {
        const bool ok = curl_global_init(CURL_GLOBAL_ALL) == CURLE_OK;
        if (!ok)
            platform::systemLog("libcurl could not be initialised; every transfer will fail");
        return ok;
    }();
    return initialised;
}

void CCurl::shareConnections(std::shared_ptr<CurlConnectionShare> share) {
    // The handle lets go of the cache it used before that one may go.
    if (easy)
        curl_easy_setopt(easy.get(), CURLOPT_SHARE, static_cast<CURLSH*>(nullptr));
    connections = std::move(share);
}

bool CCurl::addHeader(const std::string& line) {
    return headers.append(line);
}

void CCurl::setLowSpeedLimit(LowSpeedLimit limit) {
    g_lowSpeedBytes = limit.bytesPerSecond;
    g_lowSpeedSeconds = limit.seconds;
}

CCurl::LowSpeedLimit CCurl::lowSpeedLimit() {
    return {g_lowSpeedBytes.load(), g_lowSpeedSeconds.load()};
}

void CCurl::setCaFile(const std::string& path) {
    std::lock_guard lock(g_caFileMutex);
    g_caFile = path;
}

// How the transfers differ around the shared frame.
struct CurlTransferKind {
    const char* errorText;
    bool emptyWithoutHandle; // the empty text, not the error text, when no handle can be made
    bool stderrOnFailure;
    bool statusOnSuccess; // statusCallback also after a transfer that worked
    bool storesTime;
    bool followsRedirects;
};

namespace {
const CurlTransferKind kPost{kPostError, false, true, true, true, true};
const CurlTransferKind kUpload{kUploadError, true, true, false, true, true};
const CurlTransferKind kPut{kUploadError, true, false, true, true, false};
const CurlTransferKind kGet{kPostError, false, false, true, false, true};
} // namespace

std::string CCurl::run(const CurlTransferKind& kind,
                       const std::function<CURLcode(CURL*, ResponseBuffer&)>& setOptions) {
    ResponseBuffer buffer;
    std::string result = kind.errorText;
    if (!easy)
        easy.reset(curl_easy_init());
    if (!easy)
        return kind.emptyWithoutHandle ? buffer.text() : result;
    CURL* handle = easy.get();

    CURLcode code = setOptions(handle, buffer);
    const std::string trusted = caFile();
    CurlOptions limits(handle);
    // Both success checks read an HTTP/1.1 status line; HTTP/2 would answer "HTTP/2 200".
    limits.set(CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1))
        .set(CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds)
        .set(CURLOPT_LOW_SPEED_LIMIT, g_lowSpeedBytes.load())
        .set(CURLOPT_LOW_SPEED_TIME, g_lowSpeedSeconds.load())
        .set(CURLOPT_NOSIGNAL, 1L);
    if (!trusted.empty())
        limits.set(CURLOPT_CAINFO, trusted.c_str());
    if (connections && connections->get())
        limits.set(CURLOPT_SHARE, connections->get());
    if (code == CURLE_OK)
        code = limits.result();
    if (code != CURLE_OK) {
        platform::systemLog(std::string("HTTP transfer not started: ") + curl_easy_strerror(code));
    } else {
        code = curl_easy_perform(handle);
        if (kind.followsRedirects)
            logRefusedRedirect(handle, code);
        if (code == CURLE_OK)
            result = buffer.text();
        else if (buffer.overflowed)
            platform::systemLog("An HTTP reply larger than " + std::to_string(kMaxReplyBytes) +
                                " bytes was given up as a failed transfer");
        else if (kind.stderrOnFailure)
            std::fprintf(stderr, "curl_easy_perform() failed: %s\n", curl_easy_strerror(code));
    }
    if (statusCallback && (code != CURLE_OK || kind.statusOnSuccess))
        statusCallback(std::to_string(static_cast<int>(code)));
    if (kind.storesTime)
        storeTransferInfo(handle);
    // Drops every option while the buffers, form and header lists they point to
    // still live; the connection stays in the handle's cache for the next one.
    curl_easy_reset(handle);
    return result;
}

std::string CCurl::post(std::string url, std::string fields) {
    return run(kPost, [&](CURL* handle, ResponseBuffer& buffer) {
        CurlOptions options(handle);
        options.set(CURLOPT_URL, url.c_str())
            .set(CURLOPT_POST, 1L)
            .set(CURLOPT_POSTFIELDS, fields.c_str())
            .set(CURLOPT_WRITEFUNCTION, &CCurl::writeCallback)
            .set(CURLOPT_WRITEDATA, &buffer)
            .set(CURLOPT_USERAGENT, kUserAgent);
        return followRedirects(options, url).result();
    });
}

std::string CCurl::uploadFile(std::string url, std::string path) {
    // Both outlive the handle, which run releases before returning.
    CurlMime form;
    CurlHeaderList expect;
    return run(kUpload, [&](CURL* handle, ResponseBuffer& buffer) {
        form.reset(curl_mime_init(handle));
        curl_mimepart* filePart = form ? curl_mime_addpart(form.get()) : nullptr;
        curl_mimepart* namePart = filePart ? curl_mime_addpart(form.get()) : nullptr;
        if (!namePart || !expect.append("Expect:"))
            return CURLE_OUT_OF_MEMORY;
        CURLcode code = curl_mime_name(filePart, "sendfile");
        // A file that cannot be read now is reported by the transfer itself, as
        // when libcurl opens it during the transfer.
        if (code == CURLE_OK && (code = curl_mime_filedata(filePart, path.c_str())) == CURLE_READ_ERROR)
            code = CURLE_OK;
        if (code == CURLE_OK)
            code = curl_mime_name(namePart, "filename");
        if (code == CURLE_OK)
            code = curl_mime_data(namePart, path.c_str(), CURL_ZERO_TERMINATED);
        if (code != CURLE_OK)
            return code;
        CurlOptions options(handle);
        options.set(CURLOPT_WRITEFUNCTION, &CCurl::writeCallback)
            .set(CURLOPT_WRITEDATA, &buffer)
            .set(CURLOPT_URL, url.c_str())
            .set(CURLOPT_HTTPHEADER, expect.get())
            .set(CURLOPT_MIMEPOST, form.get());
        return followRedirects(options, url).result();
    });
}

std::string CCurl::put(std::string url, const char* data, std::uint64_t size) {
    UploadSource source{data, size, 0};
    // Outlives the handle, which run releases before returning.
    CurlHeaderList sent;
    return run(kPut, [&](CURL* handle, ResponseBuffer& buffer) {
        // The size goes in as curl_off_t, a signed 64-bit number.
        if (size > static_cast<std::uint64_t>(std::numeric_limits<curl_off_t>::max()))
            return CURLE_BAD_FUNCTION_ARGUMENT;
        CurlOptions options(handle);
        options.set(CURLOPT_URL, url.c_str()).set(CURLOPT_UPLOAD, 1L);
        curl_slist* list = headers.get();
        // libcurl asks for "100 Continue" before every PUT body, a round trip
        // per file; like its POSTs, only a large body waits for it.
        if (size <= kExpectContinueBytes) {
            for (const std::string& line : headers.lines())
                if (!sent.append(line))
                    return CURLE_OUT_OF_MEMORY;
            if (!sent.append("Expect:"))
                return CURLE_OUT_OF_MEMORY;
            list = sent.get();
        }
        if (list)
            options.set(CURLOPT_HTTPHEADER, list);
        return options.set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size))
            .set(CURLOPT_READFUNCTION, &CCurl::readCallback)
            .set(CURLOPT_READDATA, &source)
            .set(CURLOPT_WRITEFUNCTION, &CCurl::writeCallback)
            .set(CURLOPT_WRITEDATA, &buffer)
            .set(CURLOPT_HEADER, 1L)
            // Through a proxy the reply is the server's alone, not the tunnel's "200 Connection established".
            .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L)
            .result();
    });
}

std::string CCurl::get(std::string url) {
    return run(kGet, [&](CURL* handle, ResponseBuffer& buffer) {
        CurlOptions options(handle);
        options.set(CURLOPT_URL, url.c_str())
            .set(CURLOPT_WRITEFUNCTION, &CCurl::writeCallback)
            .set(CURLOPT_WRITEDATA, &buffer)
            .set(CURLOPT_USERAGENT, kUserAgent)
            .set(CURLOPT_HEADER, 1L)
            .set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
        return followRedirects(options, url).result();
    });
}

std::string CCurl::getInfo(const std::string& key) const {
    std::lock_guard lock(infoMutex);
    const auto it = info.find(key);
    return it == info.end() ? std::string() : it->second;
}

void CCurl::storeTransferInfo(CURL* handle) {
    long status = 0;
    double seconds = 0;
    std::string value = "<unknown>";
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK && status == 200 &&
        curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME, &seconds) == CURLE_OK) {
        char text[64];
        std::snprintf(text, sizeof text, "%.*g", 17, seconds);
        value = text;
    }
    std::lock_guard lock(infoMutex);
    info["TotalTime"] = value;
    info["ResponseCode"] = std::to_string(status);
}

std::size_t CCurl::writeCallback(char* contents, std::size_t size, std::size_t count, void* buffer) {
    const std::size_t piece = size * count;
    auto* reply = static_cast<ResponseBuffer*>(buffer);
    if (piece > kMaxReplyBytes - reply->length) {
        // Fewer bytes taken than given ends the transfer with a write error.
        reply->overflowed = true;
        return 0;
    }
    auto* grown = static_cast<char*>(std::realloc(reply->data, reply->length + piece + 1));
    if (!grown) {
        std::printf("not enough memory (realloc returned NULL)\n");
        std::exit(1);
    }
    reply->data = grown;
    std::memcpy(reply->data + reply->length, contents, piece);
    reply->length += piece;
    reply->data[reply->length] = '\0';
    return piece;
}

std::size_t CCurl::readCallback(char* destination, std::size_t size, std::size_t count, void* source) {
    auto* upload = static_cast<UploadSource*>(source);
    if (!upload || upload->position >= upload->count)
        return 0;
    const std::uint64_t remaining = upload->count - upload->position;
    const std::uint64_t wanted = static_cast<std::uint64_t>(size) * count;
    const std::uint64_t n = remaining < wanted ? remaining : wanted;
    std::memcpy(destination, upload->data + upload->position, static_cast<std::size_t>(n));
    upload->position += n;
    return static_cast<std::size_t>(n);
}

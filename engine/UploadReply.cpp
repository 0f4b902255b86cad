#include "engine/UploadReply.h"

#include "engine/CaptureFileName.h"
#include "net/CCurl.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace {

const char* const kStatusPhrase = "HTTP/1.1 200 OK";
const char* const kUploadedPhrase = "successfully uploaded to";

// The texts the HTTP client returns when no reply came (the empty one: no transfer began).
bool isTransferFailure(const std::string& text) {
    return text.empty() || CCurl::isFailureText(text);
}

UploadReply answer(UploadReply::Verdict kind, int status, std::string reason) {
    UploadReply reply;
    reply.verdict = kind;
    reply.status = status;
    reply.reason = std::move(reason);
    return reply;
}

// The reply's own words in a log line: short, on one line.
std::string quoted(std::string_view text) {
    std::string out(text.substr(0, 80));
    std::replace_if(
        out.begin(), out.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    return "\"" + out + (text.size() > 80 ? "...\"" : "\"");
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// The digits of "HTTP/x.y NNN ..."; 0 when the line has none.
int statusOf(std::string_view line) {
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    const std::string_view digits = line.substr(space + 1, 3);
    if (!std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
        return 0;
    if (line.size() > space + 4 && line[space + 4] != ' ')
        return 0;
    return std::stoi(std::string(digits));
}

// One status line and its header lines, up to the blank line that ends them.
struct HeaderBlock {
    std::string_view statusLine;
    std::vector<std::string_view> headers;
    std::size_t end = 0; // where the next block or the body begins
};

HeaderBlock headerBlockAt(std::string_view text, std::size_t at) {
    HeaderBlock block;
    bool first = true;
    while (at < text.size()) {
        const auto newline = text.find('\n', at);
        const std::size_t lineEnd = newline == std::string_view::npos ? text.size() : newline;
        std::string_view line = text.substr(at, lineEnd - at);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        at = newline == std::string_view::npos ? text.size() : newline + 1;
        if (first) {
            block.statusLine = line;
            first = false;
        } else if (line.empty()) {
            break;
        } else {
            block.headers.push_back(line);
        }
    }
    block.end = at;
    return block;
}

// An ETag gives the MD5 in either case.
bool isMd5Hex(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return CaptureFileName::isDigest(lower);
}

} // namespace

UploadReply UploadReply::read(const std::string& text, const Transfer& transfer) {
    if (transfer.bodyOnly)
        return readBody(text, true, transfer.status);
    if (text.rfind("HTTP/", 0) == 0)
        return readWithStatusLines(text, transfer.sentMd5, true);
    return readBody(text, false, 0);
}

UploadReply UploadReply::read(const std::string& text) {
    if (text.rfind("HTTP/", 0) == 0)
        return readWithStatusLines(text, {}, false);
    return readBody(text, false, 0);
}

UploadReply UploadReply::readWithStatusLines(const std::string& text, const std::string& sentMd5,
                                             bool etagRequired) {
    const std::string_view all(text);
    std::size_t at = 0;
    HeaderBlock block;
    int status = 0;
    // Interim 1xx answers come first; the final response is the first other one.
    for (;;) {
        if (all.compare(at, 5, "HTTP/") != 0)
            return answer(Verdict::ServiceFailing, 0, "the reply has no final response");
        block = headerBlockAt(all, at);
        status = statusOf(block.statusLine);
        if (status == 0)
            return answer(Verdict::ServiceFailing, 0,
                          "the reply's status line " + quoted(block.statusLine) + " cannot be read");
        if (status >= 200)
            break;
        at = block.end;
    }
    const std::size_t finalStart = at;
    const bool statusPhrase = block.statusLine == kStatusPhrase;
    const bool uploadedPhrase =
        status >= 200 && status < 300 && all.find(kUploadedPhrase, finalStart) != std::string_view::npos;
    if (!statusPhrase && !uploadedPhrase)
        return answer(status >= 500 ? Verdict::ServiceFailing : Verdict::Refused, status,
                      "the reply " + quoted(block.statusLine) + " reports no successful upload");
    bool tagged = false;
    for (std::string_view header : block.headers) {
        const auto colon = header.find(':');
        if (colon == std::string_view::npos || !equalsIgnoringCase(trimmed(header.substr(0, colon)), "etag"))
            continue;
        tagged = true;
        std::string_view tag = trimmed(header.substr(colon + 1));
        if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
            tag = tag.substr(1, tag.size() - 2);
        if (sentMd5.empty())
            continue;
        if (!isMd5Hex(tag) || !equalsIgnoringCase(tag, sentMd5))
            return answer(Verdict::Refused, status,
                          "the stored object's ETag " + quoted(tag) + " is not the MD5 " + sentMd5 +
                              " of the bytes sent");
    }
    // S3 and every compatible store name a stored object by its ETag: a success
    // without one (a proxy's page, a stand-in) has stored nothing we can trust.
    if (etagRequired && !tagged)
        return answer(Verdict::Refused, status,
                      "the reply " + quoted(block.statusLine) + " carries no ETag of a stored object");
    return answer(Verdict::Delivered, status, {});
}

UploadReply UploadReply::readBody(const std::string& text, bool statusKnown, int status) {
    if (isTransferFailure(text))
        return answer(Verdict::ServiceFailing, 0, "no reply came");
    if (!statusKnown)
        return answer(Verdict::Refused, 0, "the reply " + quoted(text) + " has no status");
    if (status == 0 || status >= 500)
        return answer(Verdict::ServiceFailing, status,
                      "the web API answered with status " + std::to_string(status));
    if (status < 200 || status >= 300 || text.find(kUploadedPhrase) == std::string::npos)
        return answer(Verdict::Refused, status,
                      "the reply " + quoted(text) + " with status " + std::to_string(status) +
                          " reports no successful upload");
    return answer(Verdict::Delivered, status, {});
}

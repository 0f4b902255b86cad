/*
 * Turns the text an upload's HTTP client returned into a verdict, a status, a reason and whether a
 * refusal is lasting. The public read entry points choose a path. A body alone, whose status comes
 * from the transfer, goes to readBody. A text that starts with a status line goes to
 * readWithStatusLines, which walks header blocks with headerBlockAt and followedByBlock to the
 * final response and then checks its success phrase and ETags. Each non-success is built by answer
 * or refusal, and refusal reads an S3 error code from the body to decide whether asking again
 * could help.
 */
#include "engine/UploadReply.h"

#include "engine/CaptureFileName.h"
#include "net/CCurl.h"
#include "net/CS3.h"
#include "net/S3ClockSkew.h"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <vector>

namespace {

// Compared whole against the final status line, so "HTTP/1.1 200 Ok" or "HTTP/2 200" does not
// match it.
const char* const kStatusPhrase = "HTTP/1.1 200 OK";
const char* const kUploadedPhrase = "successfully uploaded to";

// The texts the HTTP client returns when no reply came (the empty one: no transfer began).
bool isTransferFailure(const std::string& text) {
    return text.empty() || CCurl::isFailureText(text);
}

// S3's refusals that pass: a clock too far from the service's (the upload
// corrects its own), bytes damaged on the way.
const char* const kPassingS3Codes[] = {"RequestTimeTooSkewed", "RequestExpired", "BadDigest"};

UploadReply answer(UploadReply::Verdict kind, int status, std::string reason) {
    UploadReply reply;
    reply.verdict = kind;
    reply.status = status;
    reply.reason = std::move(reason);
    return reply;
}

// A refusal is lasting only for a 4xx other than 408 or 429 whose body names none of the passing
// codes. A 404 with no code is lasting, a 403 with "BadDigest" is not, and status 0 never is. A
// code that is found is also added to the reason, as in "... (RequestExpired)".
UploadReply refusal(int status, std::string reason, std::string_view body) {
    UploadReply reply = answer(UploadReply::Verdict::Refused, status, std::move(reason));
    const std::string_view code = S3ClockSkew::errorCode(body);
    reply.lasting =
        status >= 400 && status < 500 && status != 408 && status != 429 &&
        std::find(std::begin(kPassingS3Codes), std::end(kPassingS3Codes), code) == std::end(kPassingS3Codes);
    if (!code.empty())
        reply.reason += " (" + std::string(code) + ")";
    return reply;
}

// The reply's own words in a log line: short, on one line.
std::string quoted(std::string_view text) {
    // Keeps at most 80 bytes and turns control bytes into spaces, so a CR or LF cannot split the
    // log line; a text of 81 bytes ends in "..." inside the quotes.
    std::string out(text.substr(0, 80));
    std::replace_if(
        out.begin(), out.end(), [](unsigned char c) { return c < 0x20 || c == 0x7f; }, ' ');
    return "\"" + out + (text.size() > 80 ? "...\"" : "\"");
}

// Strips a trailing CR as well as spaces and tabs, so a header line kept with its CR still
// compares equal.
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
    // For "HTTP/1.1 200 OK" the first space is at 8, bytes 9 to 11 are "200" and byte 12 is a
    // space, giving 200. "HTTP/1.1 2000" gives 0 because byte 12 is a digit.
    const auto space = line.find(' ');
    if (space == std::string_view::npos || line.size() < space + 4)
        return 0;
    const std::string_view digits = line.substr(space + 1, 3);
    if (line.rfind("HTTP/", 0) != 0 ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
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

    bool has(std::string_view name) const;
};

// Each line loses a trailing CR. The first line is the status line even when empty, and the block
// stops after the first empty line; without one, end is text.size().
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

// Matches the trimmed text before the first colon, ignoring case, so "Content-Length : 5" counts;
// a line with no colon never matches.
bool HeaderBlock::has(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(), [&](std::string_view header) {
        const auto colon = header.find(':');
        return colon != std::string_view::npos && equalsIgnoringCase(trimmed(header.substr(0, colon)), name);
    });
}

// Another block follows this one: an interim answer always, and a 2xx
// without a body of its own (a proxy's tunnel) when a status line comes next.
bool followedByBlock(const HeaderBlock& block, int status, std::string_view text) {
    // "HTTP/1.1 200 Connection established", a blank line, then "HTTP/1.1 200 OK" returns true, so
    // the caller moves to the second block. A 2xx that declares a length or encoding has a body of
    // its own and ends the walk.
    if (status < 200)
        return true;
    if (status >= 300 || block.has("content-length") || block.has("transfer-encoding"))
        return false;
    const std::string_view rest = text.substr(block.end);
    return rest.rfind("HTTP/", 0) == 0 && statusOf(rest.substr(0, rest.find('\n'))) != 0;
}

// An ETag gives the MD5 in either case.
bool isMd5Hex(std::string_view text) {
    // Lowers only ASCII A to Z before the check, so an uppercase hex ETag is judged as its
    // lowercase form.
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    return CaptureFileName::isDigest(lower);
}

} // namespace

// Order matters: a bodyOnly transfer is judged by its own status whatever the text holds, and the
// exact kBytesChanged text means nothing was sent. Only after those does a leading "HTTP/" pick
// the status-line reader with an ETag required.
UploadReply UploadReply::read(const std::string& text, const Transfer& transfer) {
    if (transfer.bodyOnly)
        return readBody(text, true, transfer.status);
    if (text == CS3::kBytesChanged)
        return answer(Verdict::Unsendable, 0,
                      "its bytes do not give the MD5 " + transfer.sentMd5 +
                          " in its name, so it cannot be stored");
    if (text.rfind("HTTP/", 0) == 0)
        return readWithStatusLines(text, transfer, true);
    return readBody(text, false, 0);
}

UploadReply UploadReply::read(const std::string& text) {
    if (text.rfind("HTTP/", 0) == 0)
        return readWithStatusLines(text, {}, false);
    return readBody(text, false, 0);
}

UploadReply UploadReply::readWithStatusLines(const std::string& text, const Transfer& transfer,
                                             bool etagRequired) {
    const std::string_view all(text);
    std::size_t at = 0;
    HeaderBlock block;
    int status = 0;
    // Interim 1xx answers and a proxy's tunnel come first; the final response is the last block.
    for (;;) {
        // Each block must start where the last ended. A lone "HTTP/1.1 100 Continue" block leaves
        // at at the text's end, so this compare fails.
        if (all.compare(at, 5, "HTTP/") != 0)
            return answer(Verdict::ServiceFailing, 0, "the reply has no final response");
        block = headerBlockAt(all, at);
        status = statusOf(block.statusLine);
        if (status == 0)
            return answer(Verdict::ServiceFailing, 0,
                          "the reply's status line " + quoted(block.statusLine) + " cannot be read");
        if (!followedByBlock(block, status, all))
            break;
        at = block.end;
    }
    const std::size_t finalStart = at;
    const bool statusPhrase = block.statusLine == kStatusPhrase;
    // Searched from the final block on, so the phrase inside an interim block never counts.
    const bool uploadedPhrase =
        status >= 200 && status < 300 && all.find(kUploadedPhrase, finalStart) != std::string_view::npos;
    // A 5xx is the service failing. Any other status without a success phrase is a refusal, judged
    // on the error code in the final body.
    if (!statusPhrase && !uploadedPhrase) {
        std::string why = "the reply " + quoted(block.statusLine) + " reports no successful upload";
        if (status >= 500)
            return answer(Verdict::ServiceFailing, status, std::move(why));
        return refusal(status, std::move(why), all.substr(block.end));
    }
    // Empty when Content-MD5 was sent, so the loop still notes that an ETag is present but skips
    // the comparison.
    const std::string& sentMd5 = transfer.contentMd5Sent ? std::string() : transfer.sentMd5;
    bool tagged = false;
    // Every ETag header of the final block is checked, and any one that is not the sent MD5
    // refuses the upload.
    for (std::string_view header : block.headers) {
        const auto colon = header.find(':');
        if (colon == std::string_view::npos || !equalsIgnoringCase(trimmed(header.substr(0, colon)), "etag"))
            continue;
        tagged = true;
        std::string_view tag = trimmed(header.substr(colon + 1));
        // Only a surrounding pair of quotes is removed; a lone quote stays and fails the hex
        // check.
        if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
            tag = tag.substr(1, tag.size() - 2);
        if (sentMd5.empty())
            continue;
        if (!isMd5Hex(tag) || !equalsIgnoringCase(tag, sentMd5))
            return refusal(status,
                           "the stored object's ETag " + quoted(tag) + " is not the MD5 " + sentMd5 +
                               " of the bytes sent",
                           {});
    }
    // S3 and every compatible store name a stored object by its ETag: a success
    // without one (a proxy's page, a stand-in) has stored nothing we can trust.
    if (etagRequired && !tagged)
        return refusal(status,
                       "the reply " + quoted(block.statusLine) + " carries no ETag of a stored object", {});
    return answer(Verdict::Delivered, status, {});
}

UploadReply UploadReply::readBody(const std::string& text, bool statusKnown, int status) {
    // Checked before the status, so an empty text or the client's failure text is a failing
    // service even when a status is known.
    if (isTransferFailure(text))
        return answer(Verdict::ServiceFailing, 0, "no reply came");
    if (!statusKnown)
        return refusal(0, "the reply " + quoted(text) + " has no status", {});
    // Status 0 means the transfer got no HTTP status and is treated like a 5xx.
    if (status == 0 || status >= 500)
        return answer(Verdict::ServiceFailing, status,
                      "the web API answered with status " + std::to_string(status));
    // A 1xx, 3xx or 4xx, or a 2xx whose body lacks kUploadedPhrase, is refused.
    if (status < 200 || status >= 300 || text.find(kUploadedPhrase) == std::string::npos)
        return refusal(status,
                       "the reply " + quoted(text) + " with status " + std::to_string(status) +
                           " reports no successful upload",
                       {});
    return answer(Verdict::Delivered, status, {});
}

#pragma once

#include <string>

// What the reply of one upload says about the file it carried.
//
// Either success phrase counts for either kind of file, but only where it
// means what it says: "HTTP/1.1 200 OK" as the status line of the final
// response, the last of the reply (a PUT may first get "HTTP/1.1 100
// Continue", a proxy's tunnel "200 Connection established"), never inside a
// body; "successfully uploaded to" only in a reply whose final status is 2xx.
// An S3 PUT's success must carry an ETag. A PUT that carried Content-MD5 was
// checked by S3 itself, so any ETag will do (an encrypted bucket's is no MD5);
// without it the ETag must be the MD5 of the bytes sent.
class UploadReply {
public:
    enum class Verdict {
        Delivered,
        Refused,        // the service answered, but not with a success for this file
        ServiceFailing, // no reply at all, or a 5xx: the service itself is in trouble
        Unsendable, // the file was not sent and never can be: its bytes are not those its name was made of
    };

    // What the upload job saw of its transfer, beside the reply text.
    struct Transfer {
        // The client returned the body alone (the multipart log upload), so
        // the status comes from the transfer, not from the text.
        bool bodyOnly = false;
        int status = 0; // bodyOnly: the transfer's final HTTP status; 0 when none came

        std::string sentMd5;         // MD5 hex of the bytes sent; empty: not known, the ETag is not compared
        bool contentMd5Sent = false; // the PUT carried Content-MD5: the ETag is not compared
    };

    static UploadReply read(const std::string& text, const Transfer& transfer);
    // Without the job's view: a text that does not begin with a status line
    // has no known status and never counts as a success; no ETag is asked for.
    static UploadReply read(const std::string& text);

    Verdict verdict = Verdict::ServiceFailing;
    int status = 0;     // the final HTTP status; 0 when the text carries none
    std::string reason; // why it is not a success; empty when it is
    // A refusal that asking again will not change by itself: a 4xx but a
    // timeout (408), a rate limit (429), or S3's refusals of a clock too far
    // from its own and of bytes damaged on the way.
    bool lasting = false;

    bool delivered() const { return verdict == Verdict::Delivered; }

private:
    static UploadReply readWithStatusLines(const std::string& text, const Transfer& transfer,
                                           bool etagRequired);
    static UploadReply readBody(const std::string& text, bool statusKnown, int status);
};

// The sign-in reply as the service sends it, with any status.
#include "engine/LoginReply.h"
#include "engine/UsableId.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first two bytes pick the status (0 to 599), the rest is the reply.
    const int status = (data[0] << 8 | data[1]) % 600;
    const std::string text(reinterpret_cast<const char*>(data + 2), size - 2);
    const LoginReply read = LoginReply::read(text, status);
    // A success always has a user id that can name a capture; anything else says why on the form.
    if (read.kind == LoginReply::Kind::SignedIn) {
        if (!engine::whyUnusableId(read.record.userId()).empty())
            std::abort();
    } else if (read.message().empty()) {
        std::abort();
    }
    return 0;
}

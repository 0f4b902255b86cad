#include "engine/RememberedSignIn.h"

#include "platform/TextFile.h"
#include "support/CUser.h"

RememberedSignIn RememberedSignIn::parse(const std::string& text) {
    CUser stored;
    stored.load(text);
    return {stored.username(), stored.password(), stored.remember()};
}

bool RememberedSignIn::fits(const std::string& text) {
    // UTF-16 takes at least two bytes for every three of UTF-8.
    if (text.size() / 3 * 2 > kMaxBytes)
        return false;
    return 2 + platform::utf8ToUtf16le(text).size() <= kMaxBytes;
}

// The remembered sign-in reader on the bytes of "sys/auto.conf".
#include "engine/RememberedSignIn.h"
#include "support/CUtilBridge.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > RememberedSignIn::kMaxBytes)
        return 0;
    const std::string text = CUtilBridge::decodeText(std::string(reinterpret_cast<const char*>(data), size));
    const RememberedSignIn read = RememberedSignIn::parse(text);
    // The fields go into a request: never a NUL, never more than the text held.
    for (const std::string* field : {&read.username, &read.password, &read.remember})
        if (field->find('\0') != std::string::npos || field->size() > text.size())
            std::abort();
    return 0;
}

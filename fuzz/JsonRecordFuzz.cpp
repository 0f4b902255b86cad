// The JSON record reader on arbitrary bytes: sign-in replies, auto.conf and
// the project list all pass through it.
#include "support/CJSONBridge.h"
#include "support/CRecord.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void require(bool condition) {
    if (!condition)
        std::abort();
}

bool holdsNul(const std::string& text) {
    return text.find('\0') != std::string::npos;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    setenv("MOXTREL_LOG_STDERR", "0", 1);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    // A failed load leaves the record as it was.
    CRecord record(StringMap{{"kept", "value"}});
    if (record.load(text)) {
        for (const auto& [key, value] : record.members()) {
            require(!holdsNul(key) && !holdsNul(value));
            require(record.get(key) == value);
        }
        // Reading is a pure function of the text.
        CRecord again;
        require(again.load(text) && again.members() == record.members());
    } else {
        require(record.members() == StringMap{{"kept", "value"}});
    }

    try {
        for (const auto& [outer, inner] : CJSONBridge::readNestedFromString(text)) {
            require(!holdsNul(outer));
            for (const auto& [key, value] : inner)
                require(!holdsNul(key) && !holdsNul(value));
        }
    } catch (const JSONConversionError&) {
        // A member of the wrong type: reported to the caller, never a crash.
    }
    return 0;
}

#include "support/CJSONBridge.h"

#include "platform/SystemLog.h"
#include "support/CUtilBridge.h"

#include <nlohmann/json.hpp>

namespace {

// The parsed object, or nothing after the matching log line. A bare scalar at
// the top counts as malformed text.
bool parseObject(std::string text, nlohmann::json& out) {
    if (const auto nul = text.find('\0'); nul != std::string::npos)
        text.resize(nul);
    out = nlohmann::json::parse(text, nullptr, false);
    if (out.is_discarded() || !out.is_structured()) {
        platform::systemLog("Error in CJSONBridge::readFromString");
        return false;
    }
    if (!out.is_object()) {
        platform::systemLog("Error in CJSONBridge::readFromString, result not NSDictionary type");
        return false;
    }
    return true;
}

} // namespace

StringMap CJSONBridge::readFromString(std::string text) {
    nlohmann::json parsed;
    if (!parseObject(std::move(text), parsed))
        return {};
    return CUtilBridge::toStringMap(parsed);
}

NestedStringMap CJSONBridge::readNestedFromString(std::string text) {
    nlohmann::json parsed;
    if (!parseObject(std::move(text), parsed))
        return {};
    return CUtilBridge::toNestedStringMap(parsed);
}

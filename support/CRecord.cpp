#include "support/CRecord.h"

#include "support/CJSONBridge.h"

bool CRecord::load(const std::string& text) {
    try {
        StringMap loaded = CJSONBridge::readFromString(text);
        fields = std::move(loaded);
        return true;
    } catch (...) {
        return false;
    }
}

std::string CRecord::get(const std::string& key) const {
    const auto found = fields.find(key);
    return found == fields.end() ? std::string() : found->second;
}

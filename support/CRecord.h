#pragma once

#include "support/StringMap.h"

#include <string>

// One JSON object's string members, with lookup by key.
class CRecord {
public:
    CRecord() = default;
    explicit CRecord(StringMap fields) : fields(std::move(fields)) {}

    // Replaces the whole content; false only when reading stopped on an
    // exception, which leaves the record as it was.
    bool load(const std::string& text);
    // The value under the key, or the empty text.
    std::string get(const std::string& key) const;
    const StringMap& members() const { return fields; }

protected:
    StringMap fields;
};

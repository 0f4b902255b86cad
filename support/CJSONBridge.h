#pragma once

#include "support/StringMap.h"

#include <stdexcept>
#include <string>

// A JSON value that has no conversion to text where a string is expected.
class JSONConversionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads JSON text whose outermost value is an object into string maps.
class CJSONBridge {
public:
    // Empty, with one log line, when the text is not a JSON object; throws
    // JSONConversionError when a member is not a string.
    static StringMap readFromString(std::string text);
    // The same for an object of objects of strings.
    static NestedStringMap readNestedFromString(std::string text);
};

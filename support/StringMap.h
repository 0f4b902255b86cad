#pragma once

#include <map>
#include <string>

// std::string compares as unsigned bytes, so these maps keep byte-wise key order.
using StringMap = std::map<std::string, std::string>;
using NestedStringMap = std::map<std::string, StringMap>;

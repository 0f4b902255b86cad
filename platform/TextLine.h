#pragma once

#include <string>

namespace platform {

// The text with every byte that is not part of valid UTF-8, and every control
// character (a name is one line of the activity log), as U+FFFD.
std::string validUtf8Line(const std::string& text);

} // namespace platform

#pragma once

#include <string>

namespace platform {

// The per-user data folder: $XDG_DATA_HOME when it is absolute, else ~/.local/share.
std::string userDataFolder();
// The per-user settings folder: $XDG_CONFIG_HOME when it is absolute, else ~/.config.
std::string userConfigFolder();
// The running executable's file name, as /proc/self/exe names it.
std::string executableName();
// The last component of a "/"-separated path; the path itself without any "/".
std::string fileNameOf(const std::string& path);

} // namespace platform

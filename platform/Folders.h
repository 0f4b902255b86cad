#pragma once

#include <string>

namespace platform {

// The per-user data folder: $XDG_DATA_HOME when it is absolute, else ~/.local/share.
std::string userDataFolder();
// The per-user settings folder: $XDG_CONFIG_HOME when it is absolute, else ~/.config.
std::string userConfigFolder();
// The application's fixed name, which names its data folder: a renamed or
// copied binary still finds the same queue and remembered sign-in.
std::string applicationName();
// The last component of a "/"-separated path; the path itself without any "/".
std::string fileNameOf(const std::string& path);

} // namespace platform

#pragma once

#include <cstddef>
#include <string>

// What the launch reads from "sys/auto.conf": the stored sign-in reply's
// username, password digest and remember value. Fields the text lacks (or a
// text that is not a JSON object of strings) read as empty, which the sign-in
// then refuses as an empty form.
struct RememberedSignIn {
    // The file holds one sign-in reply; anything beyond this is not one.
    static constexpr std::size_t kMaxBytes = 64 * 1024;

    std::string username;
    std::string password;
    std::string remember;

    static RememberedSignIn parse(const std::string& text);
    // Whether the text, stored as the file holds it (UTF-16 with its mark),
    // stays within kMaxBytes: a file the launch would refuse is not written.
    static bool fits(const std::string& text);
};

#pragma once

#include <string>

// The picture served for every name under jobseekers_pictures/: a 48 x 48 PNG.
class AvatarImage {
public:
    static const std::string& png();
};

#pragma once

#include "tests/common/x11/TestXClient.h"

#include <cstdint>
#include <string>

// A mapped window of another client with the pointer resting on it, away from
// the screen's edges: input made with xdotool goes there, not to the test.
class OtherClientWindow {
public:
    explicit OtherClientWindow(const std::string& display);

private:
    TestXClient client;
    std::uint32_t window = 0;
};

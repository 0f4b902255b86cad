#pragma once

#include "tests/common/x11/TestXClient.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Top-level windows of known colours, classes, places and types on an X
// display, as applications make them; the server paints their backgrounds, so
// their content is there without a client drawing it.
class TestWindows : public TestXClient {
public:
    struct Spec {
        int x = 0, y = 0, width = 100, height = 60;
        std::uint32_t rgb = 0x808080;
        std::optional<std::string> wmClass; // the class part; the instance is "test"
        std::optional<std::uint32_t> pid;
        bool inputOnly = false;
        bool desktopType = false; // _NET_WM_WINDOW_TYPE_DESKTOP
        bool mapped = true;
    };

    using TestXClient::TestXClient;

    std::uint32_t create(const Spec& spec);
    void map(std::uint32_t window);
    // Asks the window manager to minimise it (WM_CHANGE_STATE, IconicState).
    void iconify(std::uint32_t window);
    bool viewable(std::uint32_t window);
    // _NET_CLIENT_LIST_STACKING, bottom to top.
    std::vector<std::uint32_t> stacking();
    // _NET_FRAME_EXTENTS: left, right, top, bottom (empty until set).
    std::vector<std::uint32_t> frameExtents(std::uint32_t window);
};

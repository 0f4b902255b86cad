#pragma once

#include <QImage>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct xcb_connection_t;

// A plain X client for setting up what the tests look at: the root window's
// picture and top-level windows with the properties applications set.
class TestXClient {
public:
    explicit TestXClient(const std::string& display);
    ~TestXClient();
    TestXClient(const TestXClient&) = delete;
    TestXClient& operator=(const TestXClient&) = delete;

    bool connected() const;
    // Shows the image (the screen's size) as the root window's background; it stays after the client leaves.
    void setRootPicture(const QImage& image);
    // A top-level window; WM_CLASS is given raw ("instance\0class\0"), _NET_WM_PID when set.
    std::uint32_t createWindow(bool mapped, const std::optional<std::string>& wmClass,
                               std::optional<std::uint32_t> pid = {});
    void destroyWindow(std::uint32_t window);
    // _NET_CLIENT_LIST on the root, as a window manager keeps it.
    void setClientList(const std::vector<std::uint32_t>& windows);
    std::vector<std::uint32_t> clientList();
    // An EWMH window manager has announced itself (_NET_SUPPORTING_WM_CHECK).
    bool windowManagerRunning();
    // Waits until the server has handled every request so far.
    void sync();

protected:
    std::uint32_t atom(const char* name);
    // A property's 32-bit values (empty when unset or of another type).
    std::vector<std::uint32_t> words(std::uint32_t window, const char* property, std::uint32_t type);
    xcb_connection_t* c = nullptr;
    std::uint32_t root = 0;
    std::uint8_t depth = 0;
    std::uint32_t visual = 0;
};

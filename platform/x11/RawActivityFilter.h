#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace platform {

// Decides which raw input events count as the user's activity: key presses
// and pointer motion do; clicks, drags (motion while a button is held) and
// scrolling (wheel buttons 4..7, or motion that only moves the device's
// scroll valuators) do not. Plain data, no X connection.
class RawActivityFilter {
public:
    // The valuators that are scroll axes on a device (XIScrollClass numbers).
    void setScrollAxes(int deviceId, const std::vector<int>& valuators);
    void clearScrollAxes();
    // Nothing held, e.g. after the connection was opened anew.
    void releaseAllButtons();

    void buttonPressed(int button);
    void buttonReleased(int button);
    // A motion event of a device (sourceId: the slave that moved, deviceId: its
    // master) with the valuators that its mask sets.
    bool motionCounts(int sourceId, int deviceId, const unsigned char* mask, int maskLength) const;

private:
    static bool isTrackedButton(int button) {
        return button >= 1 && button <= 63 && (button < 4 || button > 7);
    }

    std::uint64_t heldButtons = 0;
    std::unordered_map<int, std::vector<bool>> scrollAxes;
};

} // namespace platform

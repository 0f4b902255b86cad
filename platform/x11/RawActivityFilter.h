#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace platform {

// Decides which raw input events count as the user's activity: key presses
// and pointer motion do; clicks, drags (motion of a device while one of its
// own buttons is held) and scrolling (wheel buttons 4..7, or motion that only
// moves the device's scroll valuators) do not. Plain data, no X connection.
class RawActivityFilter {
public:
    // The valuators that are scroll axes on a device (XIScrollClass numbers).
    void setScrollAxes(int deviceId, const std::vector<int>& valuators);
    void clearScrollAxes();
    // Nothing held, e.g. after the connection was opened anew.
    void releaseAllButtons();
    // A device went away (unplugged, disabled, detached): its releases will never come.
    void deviceGone(int deviceId);
    // Only these devices are there: the buttons of any other are let go.
    void keepDevices(const std::vector<int>& present);

    // sourceId: the slave whose button it is.
    void buttonPressed(int sourceId, int button);
    void buttonReleased(int sourceId, int button);
    // A motion event of a device (sourceId: the slave that moved, deviceId: its
    // master) with the valuators that its mask sets.
    bool motionCounts(int sourceId, int deviceId, const unsigned char* mask, int maskLength) const;

private:
    static bool isTrackedButton(int button) {
        return button >= 1 && button <= 63 && (button < 4 || button > 7);
    }

    // Per slave: one bit per held button; a device holding none has no entry.
    std::unordered_map<int, std::uint64_t> heldButtons;
    std::unordered_map<int, std::vector<bool>> scrollAxes;
};

} // namespace platform

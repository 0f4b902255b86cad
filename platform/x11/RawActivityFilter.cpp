/*
 * Keeps the two tables the activity decision needs: for each slave, a bitmask of its held buttons
 * other than the wheel buttons, and for each device, which valuator numbers are its scroll axes.
 * Button events and device changes update them, and motionCounts() reads them to reject motion
 * during a drag and motion that moves only scroll axes.
 */
#include "platform/x11/RawActivityFilter.h"

#include <algorithm>
#include <cstddef>

namespace platform {

void RawActivityFilter::setScrollAxes(int deviceId, const std::vector<int>& valuators) {
    auto& axes = scrollAxes[deviceId];
    for (int valuator : valuators) {
        // Valuator numbers outside 0..255 are ignored.
        if (valuator < 0 || valuator > 255)
            continue;
        if (axes.size() <= static_cast<std::size_t>(valuator))
            axes.resize(valuator + 1, false);
        axes[valuator] = true;
    }
}

void RawActivityFilter::clearScrollAxes() {
    scrollAxes.clear();
}

void RawActivityFilter::releaseAllButtons() {
    heldButtons.clear();
}

void RawActivityFilter::deviceGone(int deviceId) {
    heldButtons.erase(deviceId);
}

void RawActivityFilter::keepDevices(const std::vector<int>& present) {
    // Any device not in present loses its held buttons.
    for (auto it = heldButtons.begin(); it != heldButtons.end();)
        it = std::find(present.begin(), present.end(), it->first) == present.end() ? heldButtons.erase(it)
                                                                                   : std::next(it);
}

void RawActivityFilter::buttonPressed(int sourceId, int button) {
    if (isTrackedButton(button))
        heldButtons[sourceId] |= std::uint64_t{1} << button;
}

void RawActivityFilter::buttonReleased(int sourceId, int button) {
    if (!isTrackedButton(button))
        return;
    const auto held = heldButtons.find(sourceId);
    if (held == heldButtons.end())
        return;
    held->second &= ~(std::uint64_t{1} << button);
    // An entry with no bits left is erased, so heldButtons holds an entry only for a device with a
    // button down.
    if (held->second == 0)
        heldButtons.erase(held);
}

bool RawActivityFilter::motionCounts(int sourceId, int deviceId, const unsigned char* mask,
                                     int maskLength) const {
    // A drag: the device that moves has a button down. Another device's held button is no drag of this one.
    if (heldButtons.count(sourceId))
        return false;
    // The slave that moved knows its axes; a master mirrors its current slave's.
    auto found = scrollAxes.find(sourceId);
    // A device with no scroll axes of its own falls back to the axes recorded for deviceId.
    if (found == scrollAxes.end())
        found = scrollAxes.find(deviceId);
    const std::vector<bool>* axes = found == scrollAxes.end() ? nullptr : &found->second;
    for (int byte = 0; byte < maskLength; ++byte) {
        if (!mask[byte])
            continue;
        for (int bit = 0; bit < 8; ++bit) {
            if (!(mask[byte] & (1u << bit)))
                continue;
            // For example, bit 2 of mask byte 1 is axis 10.
            const std::size_t axis = static_cast<std::size_t>(byte) * 8 + bit;
            // Any set axis that is not a known scroll axis makes the motion count, and so does any
            // axis at all on a device with no recorded scroll axes.
            if (!axes || axis >= axes->size() || !(*axes)[axis])
                return true;
        }
    }
    // Only scroll axes moved, or none at all.
    return false;
}

} // namespace platform

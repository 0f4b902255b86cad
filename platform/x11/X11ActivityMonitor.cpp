#include "platform/x11/X11ActivityMonitor.h"

#include "platform/DisplaySession.h"
#include "platform/SystemLog.h"
#include "platform/x11/RawActivityFilter.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <mutex>
#include <unordered_set>

namespace platform {
namespace {

// Xlib's I/O error handler is one for the whole process, and the one Qt
// installs ends it. The monitors' own connections are kept out of it: their
// loss is handled by the monitor, every other connection's by the handler
// that was there before.
std::mutex g_handlerMutex;
std::unordered_set<Display*> g_monitorDisplays;
XIOErrorHandler g_previousHandler = nullptr;

int monitorAwareIOError(Display* display) {
    XIOErrorHandler previous;
    {
        std::lock_guard lock(g_handlerMutex);
        if (g_monitorDisplays.count(display))
            return 0;
        previous = g_previousHandler;
    }
    return previous ? previous(display) : 0;
}

void adoptDisplay(Display* display) {
    std::lock_guard lock(g_handlerMutex);
    g_monitorDisplays.insert(display);
    const XIOErrorHandler current = XSetIOErrorHandler(monitorAwareIOError);
    if (current != monitorAwareIOError)
        g_previousHandler = current;
}

struct DisplayCloser {
    void operator()(Display* display) const {
        // Closing a lost connection reports the loss once more: still ours until closed.
        XCloseDisplay(display);
        std::lock_guard lock(g_handlerMutex);
        g_monitorDisplays.erase(display);
    }
};
using DisplayHandle = std::unique_ptr<Display, DisplayCloser>;

} // namespace

struct X11ActivityMonitor::State {
    std::function<void()> onActivity;
    DisplayHandle display;
    std::string displayName;
    int xiOpcode = 0;
    bool lost = false;
    RawActivityFilter filter;

    void readDevices();
    void hierarchyChanged(const XIHierarchyEvent& event);
    void handle(XGenericEventCookie& cookie);
    static void connectionLost(Display*, void* data);
};

// Called by Xlib instead of exiting the process when the server goes away.
void X11ActivityMonitor::State::connectionLost(Display*, void* data) {
    auto* state = static_cast<X11ActivityMonitor::State*>(data);
    if (!state->lost)
        systemLog("Activity monitor: lost the connection to the X server on " + state->displayName);
    state->lost = true;
}

// The devices there now: their scroll axes, and the buttons of any other let go.
void X11ActivityMonitor::State::readDevices() {
    filter.clearScrollAxes();
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display.get(), XIAllDevices, &count);
    if (!devices)
        return;
    std::vector<int> present;
    for (int d = 0; d < count; ++d) {
        present.push_back(devices[d].deviceid);
        std::vector<int> valuators;
        for (int c = 0; c < devices[d].num_classes; ++c)
            if (devices[d].classes[c]->type == XIScrollClass)
                valuators.push_back(
                    reinterpret_cast<const XIScrollClassInfo*>(devices[d].classes[c])->number);
        if (!valuators.empty())
            filter.setScrollAxes(devices[d].deviceid, valuators);
    }
    XIFreeDeviceInfo(devices);
    filter.keepDevices(present);
}

void X11ActivityMonitor::State::hierarchyChanged(const XIHierarchyEvent& event) {
    // A device unplugged with a button down never sends its release.
    constexpr int kGone = XISlaveRemoved | XIMasterRemoved | XIDeviceDisabled | XISlaveDetached;
    for (int i = 0; i < event.num_info; ++i)
        if (event.info[i].flags & kGone)
            filter.deviceGone(event.info[i].deviceid);
    readDevices();
}

void X11ActivityMonitor::State::handle(XGenericEventCookie& cookie) {
    switch (cookie.evtype) {
    case XI_RawKeyPress:
        onActivity();
        break;
    case XI_RawButtonPress:
    case XI_RawButtonRelease: {
        const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
        if (cookie.evtype == XI_RawButtonPress)
            filter.buttonPressed(raw->sourceid, raw->detail);
        else
            filter.buttonReleased(raw->sourceid, raw->detail);
        break;
    }
    case XI_RawMotion: {
        const auto* raw = static_cast<const XIRawEvent*>(cookie.data);
        if (filter.motionCounts(raw->sourceid, raw->deviceid, raw->valuators.mask, raw->valuators.mask_len))
            onActivity();
        break;
    }
    case XI_HierarchyChanged:
        hierarchyChanged(*static_cast<const XIHierarchyEvent*>(cookie.data));
        break;
    case XI_DeviceChanged:
        // A slave switch only changes which device the master mirrors.
        if (static_cast<const XIDeviceChangedEvent*>(cookie.data)->reason == XIDeviceChange)
            readDevices();
        break;
    default:
        break;
    }
}

X11ActivityMonitor::X11ActivityMonitor(std::function<void()> onActivity) : state(std::make_unique<State>()) {
    state->onActivity = std::move(onActivity);
}

X11ActivityMonitor::~X11ActivityMonitor() = default;
X11ActivityMonitor::X11ActivityMonitor(X11ActivityMonitor&&) noexcept = default;
X11ActivityMonitor& X11ActivityMonitor::operator=(X11ActivityMonitor&&) noexcept = default;

bool X11ActivityMonitor::open(const std::string& displayName) {
    state->display.reset();
    state->lost = false;
    state->filter.releaseAllButtons();
    state->displayName = displayDescription(displayName);
    DisplayHandle display(XOpenDisplay(displayName.empty() ? nullptr : displayName.c_str()));
    if (!display) {
        systemLog("Activity monitor: cannot open the X display " + state->displayName);
        return false;
    }
    adoptDisplay(display.get());
    XSetIOErrorExitHandler(display.get(), State::connectionLost, state.get());
    int event = 0, error = 0;
    // 2.2 brings scroll classes (2.1) and raw events during grabs (2.1).
    int major = 2, minor = 2;
    if (!XQueryExtension(display.get(), "XInputExtension", &state->xiOpcode, &event, &error) ||
        XIQueryVersion(display.get(), &major, &minor) != Success || major < 2) {
        systemLog("Activity monitor: the X server on " + state->displayName + " offers no XInput 2");
        return false;
    }

    unsigned char rawBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(rawBits, XI_RawKeyPress);
    XISetMask(rawBits, XI_RawMotion);
    XISetMask(rawBits, XI_RawButtonPress);
    XISetMask(rawBits, XI_RawButtonRelease);
    unsigned char deviceBits[XIMaskLen(XI_LASTEVENT)] = {};
    XISetMask(deviceBits, XI_HierarchyChanged);
    XISetMask(deviceBits, XI_DeviceChanged);
    // Master devices only: a slave's raw event would arrive a second time.
    XIEventMask masks[2] = {{XIAllMasterDevices, sizeof rawBits, rawBits},
                            {XIAllDevices, sizeof deviceBits, deviceBits}};
    XISelectEvents(display.get(), DefaultRootWindow(display.get()), masks, 2);
    state->display = std::move(display);
    state->readDevices();
    XSync(state->display.get(), False);
    return true;
}

int X11ActivityMonitor::fd() const {
    return state->display && !state->lost ? ConnectionNumber(state->display.get()) : -1;
}

void X11ActivityMonitor::dispatch() {
    Display* display = state->display.get();
    // XPending reads what the socket holds without waiting for more.
    while (display && !state->lost && XPending(display) > 0 && !state->lost) {
        XEvent event;
        XNextEvent(display, &event);
        XGenericEventCookie& cookie = event.xcookie;
        if (cookie.type != GenericEvent || cookie.extension != state->xiOpcode ||
            !XGetEventData(display, &cookie))
            continue;
        state->handle(cookie);
        XFreeEventData(display, &cookie);
    }
}

} // namespace platform

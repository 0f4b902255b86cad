#pragma once

#include "tests/ui/UiFixture.h"

#include "capture/PortalScreenGrabber.h"
#include "capture/SOGController.h"
#include "tests/capture/StandInPortal.h"
#include "tests/common/x11/DBusSession.h"

#include <memory>
#include <string>

// The client wired as main wires it in a Wayland session: the capture
// controller's grabber on a private bus, whose desktop portal, permission
// store and gnome-shell dialog the scripted stand-in plays.
class PortalClientTest : public UiTest {
protected:
    ~PortalClientTest() override;
    // The controller on that bus, the delegate following it and its first shot queued, then the launch.
    void launchWith(const std::string& busAddress, PortalScreenGrabber::Desktop desktop);

    DBusSession bus;
    StandInPortal portal{bus.address(), StandInPortal::Store::Nothing};
    TempDir files;
    std::unique_ptr<SOGController> capture;
};

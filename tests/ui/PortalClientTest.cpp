#include "tests/ui/PortalClientTest.h"

#include "engine/Globals.h"
#include "tests/ui/UiEnvironment.h"

#include <QCoreApplication>
#include <QDBusConnection>

namespace {
const QString kGrabberBus = QStringLiteral("moxtrel-portal-client-test");
}

PortalClientTest::~PortalClientTest() {
    delegate.reset();
    QCoreApplication::processEvents();
    capture.reset();
    QDBusConnection::disconnectFromBus(kGrabberBus);
}

void PortalClientTest::launchWith(const std::string& busAddress, PortalScreenGrabber::Desktop desktop) {
    ASSERT_FALSE(busAddress.empty());
    auto grabber = std::make_unique<PortalScreenGrabber>(
        QDBusConnection::connectToBus(QString::fromStdString(busAddress), kGrabberBus),
        [this](const std::string& text) {
            if (delegate)
                delegate->ksnotify(text);
        },
        std::move(desktop));
    capture = std::make_unique<SOGController>([] { return g_app.load(); }, UiEnvironment::display(),
                                              std::move(grabber));
    beforeLaunch = [this](AppDelegate& client) {
        client.setScreenGrab(capture.get());
        capture->awakeFromNib();
    };
    launch();
}

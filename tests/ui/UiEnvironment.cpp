#include "tests/ui/UiEnvironment.h"

#include "tests/common/x11/TestXClient.h"

#include <QApplication>
#include <QDesktopServices>
#include <QObject>

#include <cstdlib>

namespace {

const XvfbServer* g_server = nullptr;

std::mutex g_urlsMutex;
std::vector<QUrl> g_urls;

// Receives what QDesktopServices::openUrl would hand to the browser.
class UrlRecorder : public QObject {
    Q_OBJECT
public slots:
    void open(const QUrl& url) {
        std::lock_guard lock(g_urlsMutex);
        g_urls.push_back(url);
    }
};

UrlRecorder* g_recorder = nullptr;

[[maybe_unused]] auto* const g_registered = ::testing::AddGlobalTestEnvironment(new UiEnvironment);

} // namespace

void UiEnvironment::SetUp() {
    ASSERT_TRUE(session.startServer({"1280x800x24"})) << "Xvfb did not start";
    g_server = session.server();
    setenv("LANG", "C.UTF-8", 1);
    setenv("LC_ALL", "C.UTF-8", 1);

    // The usual session configuration, so the bus behaves as on a desktop.
    bus = std::make_unique<DBusSession>(DBusSession::Config::Session);
    ASSERT_FALSE(bus->address().empty()) << "dbus-daemon did not start";
    setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
    setenv("XDG_RUNTIME_DIR", bus->folderPath().c_str(), 1);
    // Accessibility on, as under a screen reader: the AT-SPI bridge serves the
    // interfaces and forwards their events (here over the private bus itself).
    setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
    setenv("AT_SPI_BUS_ADDRESS", bus->address().c_str(), 1);

    session.startWindowManager();
    // Windows shown before the window manager runs would miss its frames and focus.
    TestXClient probe(g_server->display());
    ASSERT_TRUE(waitUntil([&] { return probe.windowManagerRunning(); })) << "openbox did not start";
    session.startApplication();
    QApplication::setQuitOnLastWindowClosed(false);
    g_recorder = new UrlRecorder;
    for (const char* scheme : {"http", "https"})
        QDesktopServices::setUrlHandler(QString::fromLatin1(scheme), g_recorder, "open");
}

void UiEnvironment::TearDown() {
    for (const char* scheme : {"http", "https"})
        QDesktopServices::unsetUrlHandler(QString::fromLatin1(scheme));
    delete g_recorder;
    g_recorder = nullptr;
    g_server = nullptr;
    session.stop();
    bus.reset();
}

std::string UiEnvironment::display() {
    return g_server ? g_server->display() : std::string();
}

std::vector<QUrl> UiEnvironment::openedUrls() {
    std::lock_guard lock(g_urlsMutex);
    return g_urls;
}

void UiEnvironment::clearOpenedUrls() {
    std::lock_guard lock(g_urlsMutex);
    g_urls.clear();
}

#include "UiEnvironment.moc"

/*
 * Sets up the UI tests: the UiTest constructor starts a local dev server, exports its web and S3
 * settings and a temporary HOME through the environment, reloads settings and installs the test's
 * main queue, and the destructor undoes this in reverse order. launch builds a fresh AppDelegate
 * whose notifications are collected under a mutex, and signIn, clickWorkButton and settle drive it
 * from there. The free functions prepare environments for client processes, seed remembered
 * sign-in files, run xdotool, and read worked seconds back from a day file or a badged title.
 */
#include "tests/ui/UiFixture.h"

#include "engine/Globals.h"
#include "platform/Folders.h"
#include "platform/MainQueue.h"
#include "platform/Md5.h"
#include "support/CSettings.h"
#include "tests/common/ServiceThread.h"
#include "ui/ListViewDelegate.h"
#include "ui/LoginView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <cstdlib>
#include <filesystem>

// Handles labels, line edits and buttons; any other widget, or null, gives an empty string.
QString text(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return button->text();
    return {};
}

UiTest::UiTest(std::vector<DevAccount> accounts)
    : server(devServerOptions(home.root(), std::move(accounts))) {
    // A return of 0 counts as a failed start; EXPECT lets construction finish so the destructor
    // still cleans up.
    EXPECT_NE(server.start(), 0) << server.error();
    setenv("MOXTREL_WEB_BASE_URL", server.baseUrl().c_str(), 1);
    setenv("MOXTREL_S3_ENDPOINT", server.s3Endpoint().c_str(), 1);
    setenv("MOXTREL_S3_BUCKET_PATH", server.options().bucketPath.c_str(), 1);
    setenv("MOXTREL_S3_ACCESS_KEY_ID", server.options().s3AccessKeyId.c_str(), 1);
    setenv("MOXTREL_S3_SECRET_KEY", server.options().s3SecretKey.c_str(), 1);
    setenv("HOME", home.root().c_str(), 1);
    // Reloaded only after every variable above is set, so settings taken from the environment see
    // this test's server and home.
    CSettings::reload();
    platform::setMainQueue(&queue);
}

UiTest::~UiTest() {
    delegate.reset();
    // Tasks still queued for the gone delegate find it empty and do nothing.
    QCoreApplication::processEvents();
    // Cleared only after the queued tasks have run, so none of them reach a queue that is gone.
    platform::setMainQueue(nullptr);
    for (const char* name : {"MOXTREL_WEB_BASE_URL", "MOXTREL_S3_ENDPOINT", "MOXTREL_S3_BUCKET_PATH",
                             "MOXTREL_S3_ACCESS_KEY_ID", "MOXTREL_S3_SECRET_KEY"})
        unsetenv(name);
    // Reloaded again once the variables are unset.
    CSettings::reload();
}

void UiTest::launch() {
    // A previous delegate is destroyed and its queued tasks drained before the new one exists, so
    // stale tasks never reach it.
    delegate.reset();
    QCoreApplication::processEvents();
    delegate = std::make_unique<AppDelegate>();
    // The sink may run off the GUI thread; notifications() copies the list under the same mutex.
    delegate->notificationSink = [this](const std::string& text) {
        std::lock_guard lock(mutex);
        notified.push_back(text);
    };
    // The hook sees the delegate before it finishes launching, so a test can change it first.
    if (beforeLaunch)
        beforeLaunch(*delegate);
    delegate->applicationDidFinishLaunching();
    delegate->window()->show();
    // Input goes to the widgets directly; the frame only matters for the looks.
    [[maybe_unused]] const bool exposed = QTest::qWaitForWindowExposed(delegate->window(), 3000);
}

// Key clicks for ASCII, text-carrying key events for anything else.
static void typeText(QWidget* widget, const QString& text) {
    // For example 'a' (0x61) goes as a key click, while '—' (0x2014) goes as an unknown key that
    // carries the character as its text.
    for (const QChar c : text) {
        if (c.unicode() < 0x80)
            QTest::keyClicks(widget, QString(c));
        else
            QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
    }
}

void UiTest::signInThroughForm(const std::string& email, const std::string& password, bool remember) {
    LoginView* form = delegate->loginView();
    // Both fields are emptied first, so what is typed is the whole value.
    form->emailText()->clear();
    form->passwordText()->clear();
    typeText(form->emailText(), QString::fromStdString(email));
    typeText(form->passwordText(), QString::fromStdString(password));
    form->autologinCheck()->setChecked(remember);
    QTest::mouseClick(form->loginButton(), Qt::LeftButton);
}

void UiTest::signIn() {
    signInThroughForm(kDevDemoEmail, kDevDemoPassword);
    // The main view alone is not enough: the table must have at least one row before the test goes
    // on.
    ASSERT_TRUE(waitFor([&] { return delegate->currentView() == delegate->mainView(); }));
    ASSERT_TRUE(waitFor([&] { return delegate->tableController()->rows().size() > 0; }));
}

void UiTest::clickWorkButton() {
    QTest::mouseClick(delegate->workButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
}

void UiTest::settle() {
    // Without an app only pending events are processed.
    if (CMXApp* app = g_app.load())
        ::settle(*app);
    QCoreApplication::processEvents();
}

std::vector<std::string> UiTest::notifications() const {
    std::lock_guard lock(mutex);
    return notified;
}

int UiTest::requestsTo(const std::string& path) const {
    int n = 0;
    // rfind at position 0 is a prefix test: "/api" counts "/api/login" and also "/apix".
    for (const auto& request : server.requests())
        if (request.target.rfind(path, 0) == 0)
            ++n;
    return n;
}

std::string UiTest::dataFolder() const {
    return home.dataHome() + "/" + platform::applicationName();
}

std::string UiTest::dayFile() const {
    return dataFolder() + "/sys/" + CMXApp::dayKey() + ".conf";
}

QProcessEnvironment clientEnvironment(const TempXdgHome& home, const DevServer& server) {
    // Starts from this process's environment and overrides only the variables below, with the
    // cache at the home root plus "/cache".
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    const auto set = [&](const char* name, const std::string& value) {
        env.insert(QString::fromLatin1(name), QString::fromStdString(value));
    };
    set("XDG_DATA_HOME", home.dataHome());
    set("XDG_CONFIG_HOME", home.configHome());
    set("XDG_CACHE_HOME", home.root() + "/cache");
    set("HOME", home.root());
    set("MOXTREL_LOG_STDERR", "1");
    set("MOXTREL_WEB_BASE_URL", server.baseUrl());
    set("MOXTREL_S3_ENDPOINT", server.s3Endpoint());
    set("MOXTREL_S3_BUCKET_PATH", server.options().bucketPath);
    set("MOXTREL_S3_ACCESS_KEY_ID", server.options().s3AccessKeyId);
    set("MOXTREL_S3_SECRET_KEY", server.options().s3SecretKey);
    return env;
}

QProcessEnvironment waylandClientEnvironment(const TempXdgHome& home, const DevServer& server,
                                             const std::string& waylandDisplay, const std::string& xDisplay,
                                             const std::string& desktop, const std::string& busAddress) {
    QProcessEnvironment env = clientEnvironment(home, server);
    const auto set = [&](const char* name, const std::string& value) {
        env.insert(QString::fromLatin1(name), QString::fromStdString(value));
    };
    set("WAYLAND_DISPLAY", waylandDisplay);
    set("DISPLAY", xDisplay);
    set("XDG_SESSION_TYPE", "wayland");
    set("XDG_CURRENT_DESKTOP", desktop);
    set("DBUS_SESSION_BUS_ADDRESS", busAddress);
    // Removed so an inherited platform choice cannot override the Wayland session set above.
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    return env;
}

void seedRememberedSignInDueSoon(const TempXdgHome& home) {
    const std::string folder = home.dataHome() + "/" + platform::applicationName();
    std::filesystem::create_directories(folder + "/sys");
    // The day file below is UTF-16LE behind a byte-order mark, and its length of 16 is given
    // because the literal holds NULs that would otherwise end it early.
    writeBytes(folder + "/sys/auto.conf", "{\"username\":\"" + std::string(kDevDemoEmail) +
                                              "\",\"password\":\"" + platform::md5Hex(kDevDemoPassword) +
                                              "\",\"remember\":\"1\"}");
    // Seconds worked today 0, the next capture at 3, the interval 600.
    writeBytes(folder + "/sys/" + CMXApp::dayKey() + ".conf", std::string("\xFF\xFE"
                                                                          "0\0:\0"
                                                                          "3\0:\0"
                                                                          "6\0"
                                                                          "0\0"
                                                                          "0\0",
                                                                          16));
}

std::optional<QString> xdotool(const QStringList& args) {
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), args);
    // A run past 10 s, a crash or a nonzero exit all give nullopt.
    if (!tool.waitForFinished(10000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(tool.readAllStandardOutput()).trimmed();
}

std::optional<long> daySeconds(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::exists(path, error))
        return std::nullopt;
    const std::string bytes = readBytes(path);
    if (bytes.size() < 2 || bytes.compare(0, 2, "\xFF\xFE") != 0)
        return std::nullopt;
    std::string text;
    // Keeps the low byte of each UTF-16LE unit, so only ASCII content survives; the seeded file
    // reads as "0:3:600".
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text += bytes[i];
    const size_t colon = text.find(':');
    // The seconds are the field before the first colon; "0:3:600" gives 0, and a leading colon
    // gives nullopt.
    if (colon == std::string::npos || colon == 0)
        return std::nullopt;
    return std::stol(text.substr(0, colon));
}

std::optional<long> badgeSeconds(const QString& title) {
    static const QRegularExpression badge(QString::fromUtf8("^Moxtrel — (\\d\\d):(\\d\\d):(\\d\\d)$"));
    const auto match = badge.match(title);
    if (!match.hasMatch())
        return std::nullopt;
    // Each field has exactly two digits: "Moxtrel — 01:02:03" gives 3600 + 120 + 3 = 3723.
    return match.captured(1).toLong() * 3600 + match.captured(2).toLong() * 60 + match.captured(3).toLong();
}

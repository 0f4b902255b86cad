// The real client read by a screen reader over the AT-SPI bus: a separate
// process (screen-reader.py, on pyatspi) reads the window as Orca does,
// presses its buttons through their actions and hears the announcements.
#include "tests/ui/UiFixture.h"

#include "platform/Md5.h"
#include "tests/common/ChildProcess.h"
#include "tests/common/x11/DBusSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QProcess>
#include <QProcessEnvironment>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace {

constexpr const char* kBusLauncher = "/usr/libexec/at-spi-bus-launcher";
constexpr const char* kRegistry = "/usr/libexec/at-spi2-registryd";
// Debian's pyatspi belongs to the system's Python, not to one earlier in PATH.
constexpr const char* kPython = "/usr/bin/python3";
constexpr std::chrono::seconds kPatience(30);

// A desktop's accessibility stack, once for the test program: a session bus
// of its own, the accessibility bus that at-spi-bus-launcher starts and
// announces there (org.a11y.Bus, its Status "enabled" as with a screen reader
// running), and the registry on it. Each runs as root without complaint. The
// launcher gets no DISPLAY, so it leaves the shared X server's root window
// alone and clients find the bus through the session bus alone; its socket
// goes into the bus's folder (XDG_RUNTIME_DIR) and its "enabled" settings
// into memory, not the user's dconf. The registry is started here rather than
// activated by the bus, so it ends with the test.
class AccessibilityBus {
public:
    AccessibilityBus() {
        for (const char* tool : {kBusLauncher, kRegistry, kPython})
            if (!fs::exists(tool)) {
                failure = std::string(tool) + " is missing (at-spi2-core, python3-pyatspi)";
                return;
            }
        if (session.address().empty()) {
            failure = "dbus-daemon did not start";
            return;
        }
        launcher = std::make_unique<ChildProcess>(
            std::vector<std::string>{"env", "-u", "DISPLAY", "DBUS_SESSION_BUS_ADDRESS=" + session.address(),
                                     "XDG_RUNTIME_DIR=" + session.folderPath(), "GSETTINGS_BACKEND=memory",
                                     kBusLauncher, "--launch-immediately", "--a11y=1", "--screen-reader=1"});
        QDBusConnection bus = QDBusConnection::connectToBus(QString::fromStdString(session.address()),
                                                            QStringLiteral("screen-reader-session"));
        const auto call =
            QDBusMessage::createMethodCall(QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
                                           QStringLiteral("org.a11y.Bus"), QStringLiteral("GetAddress"));
        waitUntil(
            [&] {
                const QDBusReply<QString> reply = bus.call(call);
                address = reply.isValid() ? reply.value().toStdString() : std::string();
                return !address.empty();
            },
            kPatience);
        QDBusConnection::disconnectFromBus(QStringLiteral("screen-reader-session"));
        if (address.empty()) {
            failure = "at-spi-bus-launcher gave no accessibility bus";
            return;
        }
        registry = std::make_unique<ChildProcess>(
            std::vector<std::string>{"env", "AT_SPI_BUS_ADDRESS=" + address, kRegistry});
        QDBusConnection a11y = QDBusConnection::connectToBus(QString::fromStdString(address),
                                                             QStringLiteral("screen-reader-a11y"));
        const bool up = waitUntil(
            [&] {
                return a11y.isConnected() &&
                       a11y.interface()
                           ->isServiceRegistered(QStringLiteral("org.a11y.atspi.Registry"))
                           .value();
            },
            kPatience);
        QDBusConnection::disconnectFromBus(QStringLiteral("screen-reader-a11y"));
        if (!up)
            failure = "at-spi2-registryd did not come up on the accessibility bus";
    }

    DBusSession session{DBusSession::Config::Bare};
    std::unique_ptr<ChildProcess> launcher;
    std::unique_ptr<ChildProcess> registry;
    std::string address;
    std::string failure;
};

using NameMatch = std::function<bool(const std::string&)>;

NameMatch is(const std::string& name) {
    return [name](const std::string& read) {
        return read == name;
    };
}
NameMatch startsWith(const std::string& start) {
    return [start](const std::string& read) {
        return read.rfind(start, 0) == 0;
    };
}

// The reader's "|"-separated fields.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields(1);
    for (const char c : line)
        if (c == '|')
            fields.emplace_back();
        else
            fields.back() += c;
    return fields;
}

// The reader process: one command a line in, its answer and the events out.
class Reader {
public:
    explicit Reader(const QProcessEnvironment& environment) {
        process.setProcessEnvironment(environment);
        process.start(QString::fromLatin1(kPython), {QStringLiteral(MOXTREL_SCREEN_READER)});
    }
    ~Reader() {
        process.closeWriteChannel();
        if (!process.waitForFinished(5000)) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    void send(const std::string& command) { process.write(QByteArray::fromStdString(command + "\n")); }
    // Reads up to the answer that starts so: it, or none after an error or the patience.
    std::optional<std::string> await(const std::string& start) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (auto line = next(deadline); line; line = next(deadline)) {
            if (line->rfind(start, 0) == 0)
                return line;
            if (line->rfind("error", 0) == 0)
                return std::nullopt;
        }
        return std::nullopt;
    }
    // Reads the window again until a showing accessible has the role and a name that matches.
    bool reads(const std::string& role, const NameMatch& name) {
        return waitUntil(
            [&] {
                send("dump");
                if (!await("end"))
                    return false;
                for (const std::string& node : window)
                    if (const auto fields = split(node);
                        fields.size() >= 2 && fields[0] == role && name(fields[1]))
                        return true;
                return false;
            },
            kPatience);
    }
    bool reads(const std::string& role, const std::string& name) { return reads(role, is(name)); }
    // Waits for an event of the type from an accessible whose name matches.
    bool hears(const std::string& type, const NameMatch& name) {
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        for (size_t seen = 0;; ++seen) {
            while (seen == heard.size())
                if (!next(deadline))
                    return false;
            if (const auto fields = split(heard[seen]);
                fields.size() >= 3 && fields[0] == "event " + type && name(fields[2]))
                return true;
        }
    }
    bool hears(const std::string& type, const std::string& name) { return hears(type, is(name)); }
    // All it said but the window's nodes, then the window as last read.
    std::string transcript() {
        std::string all;
        for (const std::string& line : heard)
            all += line + "\n";
        for (const std::string& node : window)
            all += "  " + node + "\n";
        return all + process.readAllStandardError().toStdString();
    }

private:
    // The next line, kept: a node in the window being read, an event or an answer heard.
    std::optional<std::string> next(std::chrono::steady_clock::time_point deadline) {
        while (!process.canReadLine()) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !process.waitForReadyRead(static_cast<int>(left.count())))
                return std::nullopt;
        }
        std::string line = process.readLine().trimmed().toStdString();
        if (line.rfind("node ", 0) == 0) {
            if (!reading)
                window.clear();
            window.push_back(line.substr(5));
            reading = true;
        } else if (line == "end") {
            reading = false;
        } else {
            heard.push_back(line);
        }
        return line;
    }

    QProcess process;
    std::vector<std::string> heard;
    std::vector<std::string> window;
    bool reading = false;
};

class ScreenReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { stack = new AccessibilityBus; }
    static void TearDownTestSuite() {
        delete stack;
        stack = nullptr;
    }

    void SetUp() override {
        ASSERT_TRUE(stack->failure.empty()) << stack->failure;
        ASSERT_NE(server.start(), 0) << server.error();
        // The client finds the accessibility bus and turns its bridge on as on a
        // desktop with a screen reader: through org.a11y.Bus and its Status.
        environment = clientEnvironment(home, server);
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                           QString::fromStdString(stack->session.address()));
        environment.remove(QStringLiteral("AT_SPI_BUS_ADDRESS"));
        environment.remove(QStringLiteral("QT_LINUX_ACCESSIBILITY_ALWAYS_ON"));
        reader = std::make_unique<Reader>(environment);
        ASSERT_TRUE(reader->await("ready")) << reader->transcript();
    }
    void TearDown() override {
        reader.reset();
        if (client.state() != QProcess::NotRunning) {
            client.terminate();
            if (!client.waitForFinished(10000))
                client.kill();
            client.waitForFinished(5000);
        }
    }

    // Starts the real client and has the reader find it on the desktop.
    void start() {
        client.setProcessEnvironment(environment);
        client.start(QStringLiteral(MOXTREL_BINARY), {});
        ASSERT_TRUE(client.waitForStarted(5000));
        reader->send("find " + std::to_string(client.processId()));
        ASSERT_TRUE(reader->await("found")) << reader->transcript() << clientLog();
    }
    std::string clientLog() { return (log += client.readAllStandardError()).toStdString(); }
    std::string said() { return reader->transcript() + clientLog(); }

    static AccessibilityBus* stack;
    TempXdgHome home;
    DevServer server{devServerOptions(home.root())};
    QProcessEnvironment environment;
    std::unique_ptr<Reader> reader;
    QProcess client;
    QByteArray log;
};

AccessibilityBus* ScreenReaderTest::stack = nullptr;

TEST_F(ScreenReaderTest, ReadsTheWorkerAndTheSessionAndHearsStartWork) {
    // Signed in as "Remember me" left it.
    const std::string folder = home.dataHome() + "/moxtrel/sys";
    fs::create_directories(folder);
    writeBytes(folder + "/auto.conf", "{\"username\":\"" + std::string(kDevDemoEmail) + "\",\"password\":\"" +
                                          platform::md5Hex(kDevDemoPassword) + "\",\"remember\":\"1\"}");
    start();
    EXPECT_TRUE(reader->reads("label", "Demo Worker")) << said();
    EXPECT_TRUE(reader->reads("label", "Not Working")) << said();
    EXPECT_TRUE(reader->reads("label", "Time Worked Today : 00:00:00 ")) << said();
    EXPECT_TRUE(reader->reads("label", startsWith("Last server connection took "))) << said();
    ASSERT_TRUE(reader->reads("push button", "Start Work")) << said();

    reader->send("press Start Work");
    ASSERT_TRUE(reader->await("pressed")) << said();
    // Announced as they change, and read so afterwards.
    EXPECT_TRUE(reader->hears("object:property-change:accessible-name", "Stop Work")) << said();
    EXPECT_TRUE(reader->hears("object:property-change:accessible-name", "Working")) << said();
    EXPECT_TRUE(reader->reads("push button", "Stop Work")) << said();
    EXPECT_TRUE(reader->reads("label", "Working")) << said();
    // The count as it goes on.
    const NameMatch counted = [](const std::string& name) {
        return name.rfind("Time Worked Today : 00:00:", 0) == 0 && name != "Time Worked Today : 00:00:00 ";
    };
    EXPECT_TRUE(reader->hears("object:property-change:accessible-name", counted)) << said();
    EXPECT_TRUE(reader->reads("label", counted)) << said();
}

TEST_F(ScreenReaderTest, FillsTheFormAndReadsARefusedSignIn) {
    start();
    ASSERT_TRUE(reader->reads("push button", "Sign in")) << said();
    EXPECT_TRUE(reader->reads("check box", "Sign me in automatically next time")) << said();
    reader->send("type E-mail address|" + std::string(kDevDemoEmail));
    ASSERT_TRUE(reader->await("typed")) << said();
    reader->send("type Password|wrong");
    ASSERT_TRUE(reader->await("typed")) << said();
    reader->send("press Sign in");
    ASSERT_TRUE(reader->await("pressed")) << said();
    EXPECT_TRUE(reader->hears("object:property-change:accessible-name", "Invalid email or password."))
        << said();
    EXPECT_TRUE(reader->reads("label", "Invalid email or password.")) << said();
}

} // namespace

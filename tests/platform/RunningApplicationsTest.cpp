#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"
#include "tests/common/x11/TestXClient.h"
#include "tests/common/x11/XvfbServer.h"

#include "platform/x11/X11RunningApplications.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

using platform::X11RunningApplications;
using Names = std::vector<std::string>;

namespace {

std::string ownCommand() {
    std::ifstream file("/proc/self/comm");
    std::string name;
    std::getline(file, name);
    return name;
}

const std::string kReplacement = "\xEF\xBF\xBD";

TEST(RunningApplications, WithoutAWindowManagerTheMappedTopLevelWindowsAreNamed) {
    XvfbServer server({"640x480x24"});
    ASSERT_FALSE(server.display().empty());
    TestXClient x(server.display());
    x.createWindow(true, std::string("alpha\0Alpha\0", 12));
    x.createWindow(false, std::string("hidden\0Hidden\0", 14));
    const auto badBytes = x.createWindow(true, std::string("x\0Caf\xe9\n\0", 8));
    const auto byPid = x.createWindow(true, std::nullopt, static_cast<std::uint32_t>(getpid()));
    x.createWindow(true, std::nullopt);
    x.createWindow(true, std::string("beta\0Alpha\0", 11));
    X11RunningApplications source(server.display());
    EXPECT_EQ(source.localizedNames(), (Names{"Alpha", "Caf" + kReplacement + kReplacement, ownCommand()}));

    // A window manager's list takes over, in its order; a window gone meanwhile is passed over.
    const auto gone = x.createWindow(true, std::string("gone\0Gone\0", 10));
    x.destroyWindow(gone);
    x.setClientList({byPid, gone, badBytes});
    EXPECT_EQ(source.localizedNames(), (Names{ownCommand(), "Caf" + kReplacement + kReplacement}));
}

TEST(RunningApplications, WithAWindowManagerEachApplicationIsListedOnceInTheOrderFirstSeen) {
    XvfbServer server({"1280x800x24"});
    ASSERT_FALSE(server.display().empty());
    TestXClient x(server.display());
    ChildProcess windowManager({"openbox"}, server.display());
    // Windows mapped while openbox starts up may stay unmanaged: it comes first.
    ASSERT_TRUE(waitUntil([&] { return x.windowManagerRunning(); }, std::chrono::seconds(15)));
    X11RunningApplications source(server.display());
    ChildProcess firstTerminal({"xterm"}, server.display());
    ASSERT_TRUE(waitUntil([&] { return x.clientList().size() == 1; }, std::chrono::seconds(15)));
    ChildProcess clock({"xclock"}, server.display());
    ASSERT_TRUE(waitUntil([&] { return x.clientList().size() == 2; }, std::chrono::seconds(15)));
    ChildProcess secondTerminal({"xterm"}, server.display());
    ASSERT_TRUE(waitUntil([&] { return x.clientList().size() == 3; }, std::chrono::seconds(15)));
    EXPECT_EQ(source.localizedNames(), (Names{"XTerm", "XClock"}));
}

TEST(RunningApplications, WithoutADisplayTheListIsEmptyAndSaysSoOnce) {
    LogCapture log;
    X11RunningApplications source(":4243");
    EXPECT_TRUE(source.localizedNames().empty());
    EXPECT_TRUE(source.localizedNames().empty());
    EXPECT_EQ(log.lines().size(), 1u);
    EXPECT_TRUE(log.mentions("cannot open the X display :4243"));
}

TEST(RunningApplications, NamesBecomeSingleLinesOfValidUtf8) {
    struct Row {
        std::string raw, expected;
    };
    const Row rows[] = {
        {"Caf\xc3\xa9", "Caf\xc3\xa9"},
        {"\xe6\x97\xa5\xe6\x9c\xac", "\xe6\x97\xa5\xe6\x9c\xac"},
        {"Caf\xe9", "Caf" + kReplacement},
        {"two\nlines\r", "two" + kReplacement + "lines" + kReplacement},
        {"\xe2\x82", kReplacement + kReplacement},                    // cut short
        {"\xc0\xaf", kReplacement + kReplacement},                    // overlong "/"
        {"\xed\xa0\x80", kReplacement + kReplacement + kReplacement}, // a surrogate
    };
    for (const Row& row : rows)
        EXPECT_EQ(X11RunningApplications::validUtf8Line(row.raw), row.expected);
}

} // namespace

#include "tests/engine/EngineFixture.h"

#include "platform/Md5.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

// The product's launch: the bridge, then the engine (started at once), then
// the user record; the desktop delegate and the project list only after the
// engine runs, and the remembered sign-in last. The start-up upload's reply
// may come back before there is a desktop to tell.
class Launch : public ::testing::Test, public ServedEngine {
protected:
    Launch()
        : ServedEngine({devAccount("ada@example.org", "correct horse", "12", "u-12", "Ada", "ada.png",
                                   {{"34", "Logo"}})}) {
        g_appDelegate = nullptr;
        g_user = nullptr;
        g_projects = nullptr;
    }
};

TEST_F(Launch, TheDesktopSetAfterTheEngineStartedMissesNothingAndBreaksNothing) {
    fs::create_directories(folder() + "/logs");
    writeBytes(folder() + "/logs/12_34_1400000000_600_0123456789abcdef0123456789abcdef_x_2.09.txt", "log");
    fs::create_directories(folder() + "/sys");
    ASSERT_TRUE(CUtilBridge::writeFile(folder() + "/sys/auto.conf",
                                       R"({"username":"ada@example.org","password":")" +
                                           platform::md5Hex(std::string("correct horse")) +
                                           R"(","remember":"1"})"));
    start();
    // The upload's reply runs with no desktop: it must leave its calls out.
    ASSERT_TRUE(waitUntil([&] { return queue().empty(); }));
    settle();
    desktop.drain();
    EXPECT_TRUE(desktop.events().empty());

    g_user = &user;
    g_appDelegate = &desktop;
    g_projects = &projects;
    EXPECT_TRUE(app.autoLogin());
    ASSERT_TRUE(waitUntil([&] {
        std::lock_guard lock(g_recordsMutex);
        return g_activeProject != nullptr;
    }));
    settle();
    desktop.drain();
    EXPECT_EQ(desktop.count("loginMessage:Logging you in..."), 1);
    EXPECT_EQ(desktop.count("showMainView"), 1);
    EXPECT_EQ(desktop.count("addProject:Logo|active"), 1);
    EXPECT_EQ(desktop.offGuiThreadCalls(), 0);
    std::lock_guard lock(g_recordsMutex);
    EXPECT_EQ(user.userId(), "12");
    EXPECT_EQ(projects.all().size(), 1u);
}

} // namespace

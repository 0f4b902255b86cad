#include "tests/engine/EngineFixture.h"

#include "platform/Md5.h"
#include "support/CCrypto.h"
#include "support/CUtilBridge.h"

#include <filesystem>

namespace fs = std::filesystem;

namespace {

class ActivityLog : public EngineTest {
protected:
    ActivityLog() {
        start();
        onService([&] { app.captureName = "12_34_1400000000_600"; });
    }
    std::string write() {
        onService([&] { app.writeActivityLog(kImage); });
        const auto files = CUtilBridge::listDirectory("logs");
        return files.size() == 1 ? files[0] : "";
    }
    static constexpr const char* kImage = "0123456789abcdef0123456789abcdef";
};

TEST_F(ActivityLog, NameCarriesBothDigestsAndTheContentIsUtf8AsTyped) {
    struct Row {
        const char* memo;
        std::vector<std::string> apps;
        std::string content;
    };
    const Row rows[] = {
        {"Fixing the login page",
         {"Firefox", "Terminal"},
         "status: Fixing the login page\nFirefox\nTerminal\n"},
        {"R\xc3\xa9union \xe2\x9c\x93",
         {"Caf\xc3\xa9 Editor"},
         "status: R\xc3\xa9union \xe2\x9c\x93\nCaf\xc3\xa9 Editor\n"},
        {"", {}, "status: \n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.content);
        desktop.setMemo(row.memo);
        desktop.setRunningApps(row.apps);
        log.clear();
        const std::string path = write();
        const std::string digest = platform::md5Hex(row.content + g_signSalt);
        EXPECT_EQ(path, folder() + "/logs/12_34_1400000000_600_" + digest + "_" + kImage + "_2.09.txt");
        EXPECT_EQ(readBytes(path), row.content);
        EXPECT_TRUE(log.contains("Creating logs file : ------- " + path));
        EXPECT_FALSE(log.mentions(g_signSalt));
        EXPECT_TRUE(fs::is_empty(folder() + "/raw")); // staged there, then moved in whole
        fs::remove(path);
    }
}

TEST_F(ActivityLog, WithoutControlsTheMemoIsEmpty) {
    desktop.controls = false;
    desktop.setMemo("unseen");
    EXPECT_EQ(readBytes(write()), "status: \n");
}

TEST_F(ActivityLog, AWriteThatFailsIsLoggedAndTheCaptureGoesOn) {
    fs::remove_all(folder() + "/logs");
    writeBytes(folder() + "/logs", "a plain file where the queue should be");
    onService([&] { app.writeActivityLog(kImage); });
    EXPECT_TRUE(log.mentions("Fail: "));
    EXPECT_TRUE(fs::is_empty(folder() + "/raw"));
}

} // namespace

#pragma once

#include "tests/engine/EngineFixture.h"

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

// An engine as the client has it (the recording desktop, a temporary data
// folder, a fixed clock), started, with worker 12 signed in, and named for a
// capture.
class CaptureTest : public EngineTest {
protected:
    static constexpr const char* kName = "12_34_1400000000_600";

    CaptureTest() {
        user.load(R"({"user_id":"12","uniqueid":"u"})");
        start();
        onService([&] { app.captureName = kName; });
        // The service thread's own first line may come after that: out of the way
        // before a test reads the log.
        EXPECT_TRUE(waitUntil([&] { return log.mentions("Main service Thread"); }));
    }

    // The file names in a sub-folder of the data folder, sorted.
    std::vector<std::string> names(const std::string& subFolder) const {
        std::vector<std::string> found;
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(folder() + "/" + subFolder, error))
            found.push_back(entry.path().filename().string());
        std::sort(found.begin(), found.end());
        return found;
    }
    std::string inLogs(const std::string& name) const { return folder() + "/logs/" + name; }
    // The engine, as the capture controller asks for it.
    std::function<CMXApp*()> engine() {
        return [this]() -> CMXApp* {
            return &app;
        };
    }
};

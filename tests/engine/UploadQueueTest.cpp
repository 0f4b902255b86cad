#include "tests/engine/EngineFixture.h"

#include <filesystem>
#include <stdexcept>

namespace fs = std::filesystem;

namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef";
const std::string kImage = "12_34_1400000000_600_" + kDigest + ".jpg";
const std::string kLog = "12_34_1400000000_600_" + kDigest + "_" + kDigest + "_2.09.txt";

class UploadQueue : public ::testing::Test, public ServedEngine {
protected:
    UploadQueue() { fs::create_directories(folder() + "/logs"); }
    void waiting(const std::string& name, const std::string& bytes = "data") {
        writeBytes(folder() + "/logs/" + name, bytes);
    }
    bool drained() {
        return waitUntil([&] { return queue().empty(); }) && waitUntil([&] { return pendingFiles() == 0; });
    }
};

TEST(UploadQueueStartUp, PushesTheFirstListedFileAndTheRepliesDrainTheRest) {
    for (int files : {0, 1, 3}) {
        SCOPED_TRACE(files);
        ServedEngine h;
        const DevServer& server = h.server;
        fs::create_directories(h.folder() + "/logs");
        std::vector<std::string> names = {kLog, kImage, "12_34_1400000001_600_" + kDigest + "_prev.jpg"};
        names.resize(files);
        for (const auto& name : names)
            writeBytes(h.folder() + "/logs/" + name, "bytes of " + name);
        h.start();
        if (files == 0) {
            ::settle(h.app);
            EXPECT_EQ(h.pendingFiles(), 0);
            EXPECT_TRUE(server.requests().empty());
            continue;
        }
        ASSERT_TRUE(waitUntil([&] { return h.queue().empty(); }));
        ::settle(h.app);
        EXPECT_EQ(server.uploads().size(), files >= 1 ? 1u : 0u);
        EXPECT_EQ(server.s3Objects().size(), static_cast<size_t>(files - 1));
        for (const auto& object : server.s3Objects())
            EXPECT_EQ(object.key.rfind("/12/34/", 0), 0u) << object.key;
        h.desktop.drain();
        EXPECT_EQ(h.desktop.events().back().substr(0, 7), "status:");
        EXPECT_EQ(h.desktop.events().back().back(), '0');
    }
}

TEST_F(UploadQueue, LogsGoToTheWebApiAndImagesToTheBucketEachByteForByte) {
    waiting(kLog, "status: memo\nFirefox\n");
    waiting(kImage, std::string("\x89PNG\r\n\x1a\n\0binary", 15));
    start();
    ASSERT_TRUE(drained());
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(readBytes(server.uploads()[0].path), "status: memo\nFirefox\n");
    EXPECT_EQ(server.uploads()[0].formFilename, folder() + "/logs/" + kLog);
    ASSERT_EQ(server.s3Objects().size(), 1u);
    EXPECT_EQ(server.s3Objects()[0].key, "/12/34/1400000000_600_" + kDigest + ".jpg");
    EXPECT_EQ(readBytes(server.s3Objects()[0].path), std::string("\x89PNG\r\n\x1a\n\0binary", 15));
    EXPECT_EQ(server.s3Objects()[0].contentType, "image/jpeg");
    EXPECT_TRUE(log.contains("Deleting -------- " + folder() + "/logs/" + kLog));
}

TEST_F(UploadQueue, AnyPathHoldingTxtGoesToTheWebApi) {
    const std::string odd = home.root() + "/notes.txt.d";
    fs::create_directories(odd);
    setenv("XDG_DATA_HOME", odd.c_str(), 1);
    fs::create_directories(odd + "/" + platform::applicationName() + "/logs");
    writeBytes(odd + "/" + platform::applicationName() + "/logs/" + kImage, "image");
    start();
    ASSERT_TRUE(drained());
    EXPECT_EQ(server.uploads().size(), 1u);
    EXPECT_TRUE(server.s3Objects().empty());
}

TEST_F(UploadQueue, EitherSuccessPhraseDeletesEitherKindAndAnythingElseKeepsIt) {
    start();
    const struct {
        std::string name, reply;
        bool deleted;
    } rows[] = {
        {kLog, "HTTP/1.1 200 OK\r\n\r\n", true},
        {kImage, "the file was successfully uploaded to the bucket", true},
        {kImage, "error : curl failed", false},
        {kLog, "", false},
        {kImage, "HTTP/1.1 403 Forbidden\r\n\r\n<Code>SignatureDoesNotMatch</Code>", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.reply);
        waiting(row.name);
        onService([&] {
            app.uploadRetryPending = true; // keep the queue from starting a transfer of its own
            app.uploadBusy = true;
            app.uploadPath = folder() + "/logs/" + row.name;
            app.onUploadReply(row.reply);
            EXPECT_FALSE(app.uploadBusy);
        });
        EXPECT_EQ(fs::exists(folder() + "/logs/" + row.name), !row.deleted);
        fs::remove(folder() + "/logs/" + row.name);
    }
}

TEST_F(UploadQueue, AnOutstandingUploadBlocksASecondOne) {
    start();
    waiting(kLog);
    waiting(kImage);
    onService([&] {
        app.uploadBusy = true;
        app.uploadNext();
        EXPECT_EQ(app.pendingFiles, 2);
    });
    settle();
    EXPECT_TRUE(server.requests().empty());
    onService([&] { app.uploadBusy = false; });
}

TEST_F(UploadQueue, AFailedReplyKeepsTheFileAndTheRetryWaits) {
    server.setFault(fault(DevFaultKind::Error500, 1));
    waiting(kLog);
    start();
    ASSERT_TRUE(waitUntil([&] {
        bool waiting = false;
        onService([&] { waiting = app.uploadRetryPending; });
        return waiting;
    }));
    onService([&] {
        EXPECT_EQ(app.uploadRetryDelay, 1);
        EXPECT_FALSE(app.uploadBusy);
        EXPECT_EQ(app.pendingFiles, 1);
        // A capture's push while the retry waits starts nothing.
        app.uploadNext();
    });
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(queue().size(), 1u);
    onService([&] { app.onUploadRetryTimer(); });
    ASSERT_TRUE(drained());
    onService([&] { EXPECT_EQ(app.uploadRetryDelay, 0); });
}

TEST_F(UploadQueue, TheWaitDoublesUpToFiveMinutes) {
    start();
    std::vector<std::int64_t> delays;
    onService([&] {
        for (int i = 0; i < 11; ++i) {
            app.uploadBusy = true;
            app.onUploadReply("error : curl failed");
            delays.push_back(app.uploadRetryDelay);
        }
        app.uploadBusy = true;
        app.uploadPath = folder() + "/logs/gone";
        app.onUploadReply("successfully uploaded to");
        delays.push_back(app.uploadRetryDelay);
    });
    EXPECT_EQ(delays, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 0}));
}

TEST_F(UploadQueue, AJobThatThrowsSetsItsFileAsideAndTheQueueGoesOn) {
    start();
    waiting(kLog);
    waiting(kImage);
    const std::string doomed = folder() + "/logs/" + kLog;
    onService([&] {
        app.uploadRetryPending = true; // hold the queue while the failing job is set up
        app.runUploadJob([]() -> std::string { throw std::runtime_error("disk vanished"); }, doomed);
    });
    ASSERT_TRUE(waitUntil([&] { return log.contains("Error in running thread."); }));
    onService([&] { app.uploadRetryPending = false; });
    onService([&] { app.uploadNext(); });
    ASSERT_TRUE(drained());
    EXPECT_TRUE(fs::exists(folder() + "/fail/" + kLog));
    EXPECT_EQ(server.s3Objects().size(), 1u);
    EXPECT_TRUE(server.uploads().empty());
}

TEST_F(UploadQueue, FilesThatCanNeverUploadAreSetAsideAndTheRestGoOn) {
    waiting("noscore.jpg");                             // no S3 key can be formed
    fs::create_directories(folder() + "/logs/stray.d"); // not a file
    fs::create_directories(folder() + "/fail");
    writeBytes(folder() + "/fail/noscore.jpg", "an earlier one of the same name");
    waiting(kImage);
    start();
    ASSERT_TRUE(drained());
    EXPECT_EQ(readBytes(folder() + "/fail/noscore.jpg"), "an earlier one of the same name");
    EXPECT_EQ(readBytes(folder() + "/fail/noscore.jpg.1"), "data");
    EXPECT_TRUE(fs::is_directory(folder() + "/fail/stray.d"));
    EXPECT_EQ(server.s3Objects().size(), 1u);
    EXPECT_TRUE(log.mentions("its name cannot form an S3 object key"));
    EXPECT_TRUE(log.mentions("it is not a readable file"));
}

TEST_F(UploadQueue, TheStatusLineShowsTheWebApiTimeEvenAfterAnS3Upload) {
    waiting(kLog);
    start();
    ASSERT_TRUE(drained());
    const std::string webTime = app.curl.getInfo("TotalTime");
    ASSERT_FALSE(webTime.empty());
    ASSERT_NE(webTime, "<unknown>");
    waiting(kImage);
    desktop.drain();
    desktop.clearEvents();
    onService([&] { app.uploadNext(); });
    ASSERT_TRUE(drained());
    settle();
    desktop.drain();
    EXPECT_EQ(desktop.events().back(), "status:" + webTime + "|0");
}

TEST_F(UploadQueue, WithoutTheServiceFilesStayAndNothingSpins) {
    server.stop();
    waiting(kImage);
    start();
    ASSERT_TRUE(waitUntil([&] { return log.contains("error : curl failed"); }));
    settle();
    EXPECT_EQ(queue().size(), 1u);
    EXPECT_EQ(log.count("error : curl failed"), 1); // the next attempt waits
}

} // namespace

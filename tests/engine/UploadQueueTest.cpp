#include "tests/engine/EngineFixture.h"

#include "platform/Md5.h"

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const std::string kDigest = "0123456789abcdef0123456789abcdef";
const std::string kLog = "12_34_1400000000_600_" + kDigest + "_" + kDigest + "_2.09.txt";
const std::string kImageBytes = "data";

// A full image's name carries the MD5 of its bytes, as a capture names it.
std::string imageName(const std::string& bytes, long time = 1400000000) {
    return "12_34_" + std::to_string(time) + "_600_" + platform::md5Hex(bytes) + ".jpg";
}
const std::string kImage = imageName(kImageBytes);

// The S3 key the stand-in records for a file in "logs".
std::string keyOf(const std::string& name) {
    std::string key = "/" + name;
    for (int i = 0; i < 2; ++i)
        key[key.find('_')] = '/';
    return key;
}

std::vector<std::string> keysOf(const std::vector<DevStoredFile>& objects) {
    std::vector<std::string> keys;
    for (const auto& object : objects)
        keys.push_back(object.key);
    return keys;
}

class UploadQueue : public ::testing::Test, public ServedEngine {
protected:
    UploadQueue() {
        fs::create_directories(folder() + "/logs");
        // No wait after a failure ends by itself unless a test asks for it.
        app.uploadQueue.retryStep = std::chrono::hours(1);
    }
    std::string waiting(const std::string& name, const std::string& bytes = kImageBytes) {
        writeBytes(folder() + "/logs/" + name, bytes);
        return folder() + "/logs/" + name;
    }
    bool drained() {
        return waitUntil([&] { return queue().empty(); }) && waitUntil([&] { return pendingFiles() == 0; });
    }
    bool retryPending() {
        bool pending = false;
        onService([&] { pending = app.uploadQueue.retryPending; });
        return pending;
    }
};

TEST(UploadQueueStartUp, PushesTheFirstListedFileAndTheRepliesDrainTheRest) {
    for (int files : {0, 1, 3}) {
        SCOPED_TRACE(files);
        ServedEngine h;
        const DevServer& server = h.server;
        fs::create_directories(h.folder() + "/logs");
        std::vector<std::pair<std::string, std::string>> named = {
            {kLog, "bytes of the log"},
            {imageName("one"), "one"},
            {"12_34_1400000001_600_" + kDigest + "_prev.jpg", "a reduction"}};
        named.resize(files);
        for (const auto& [name, bytes] : named)
            writeBytes(h.folder() + "/logs/" + name, bytes);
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
    const std::string png("\x89PNG\r\n\x1a\n\0binary", 15);
    waiting(kLog, "status: memo\nFirefox\n");
    waiting(imageName(png), png);
    start();
    ASSERT_TRUE(drained());
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(readBytes(server.uploads()[0].path), "status: memo\nFirefox\n");
    EXPECT_EQ(server.uploads()[0].formFilename, folder() + "/logs/" + kLog);
    ASSERT_EQ(server.s3Objects().size(), 1u);
    EXPECT_EQ(server.s3Objects()[0].key, keyOf(imageName(png)));
    EXPECT_EQ(readBytes(server.s3Objects()[0].path), png);
    EXPECT_EQ(server.s3Objects()[0].contentType, "image/jpeg");
    EXPECT_TRUE(log.contains("Deleting -------- " + folder() + "/logs/" + kLog));
    // Both clients reach the one stand-in: they share one kept-alive connection.
    EXPECT_EQ(server.connectionsAccepted(), 1u);
}

// The kind is the file's own name: a data folder under a parent whose name
// holds ".txt" still sends its images to the bucket and its logs to the web API.
TEST_F(UploadQueue, TheFileNameNotThePathTellsALogFromAnImage) {
    const std::string odd = home.root() + "/notes.txt.d";
    fs::create_directories(odd);
    setenv("XDG_DATA_HOME", odd.c_str(), 1);
    const std::string logs = odd + "/" + platform::applicationName() + "/logs/";
    fs::create_directories(logs);
    writeBytes(logs + kImage, kImageBytes);
    writeBytes(logs + kLog, "status: \n");
    start();
    ASSERT_TRUE(drained());
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(server.uploads()[0].formFilename, logs + kLog);
    ASSERT_EQ(server.s3Objects().size(), 1u);
    EXPECT_EQ(readBytes(server.s3Objects()[0].path), kImageBytes);
}

// The stand-in's answers as the real transfers return them: a file leaves
// "logs" only for a sound success.
TEST(UploadQueueReplies, OnlyASoundSuccessDeletesTheFile) {
    const std::string bothPhrases = "HTTP/1.1 200 OK and successfully uploaded to nowhere";
    // Large enough that the client asks for "100 Continue" before it sends the body.
    const std::string large(1536 * 1024, 'x');
    const struct {
        const char* what;
        std::string name, bytes;
        DevFaultKind fault;
        std::string body;
        bool deleted;
    } rows[] = {
        {"log, 500 quoting both phrases", kLog, "log", DevFaultKind::Error500, bothPhrases, false},
        {"image, 500 quoting both phrases", kImage, kImageBytes, DevFaultKind::Error500, bothPhrases, false},
        {"log, 200 whose body is a status line", kLog, "log", DevFaultKind::Garbage, "HTTP/1.1 200 OK\r\n",
         false},
        {"log, 200 with the upload phrase", kLog, "log", DevFaultKind::Garbage, "successfully uploaded to x",
         true},
        {"image, the bucket's own answer", kImage, kImageBytes, DevFaultKind::None, "", true},
        {"reduction, digest read from the file", "12_34_1400000000_600_" + kDigest + "_tm.jpg", "tm",
         DevFaultKind::None, "", true},
        {"image, an encrypted bucket's ETag (no MD5)", kImage, kImageBytes, DevFaultKind::OpaqueEtag, "",
         true},
        {"image damaged on the way", kImage, kImageBytes, DevFaultKind::WrongEtag, "", false},
        {"image sent after an interim answer", imageName(large), large, DevFaultKind::None, "", true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ServedEngine h;
        h.app.uploadQueue.retryStep = std::chrono::hours(1);
        const std::string path = h.folder() + "/logs/" + row.name;
        fs::create_directories(h.folder() + "/logs");
        writeBytes(path, row.bytes);
        if (row.fault != DevFaultKind::None) {
            DevFault fault = EngineHarness::fault(row.fault, -1);
            fault.body = row.body;
            h.server.setFault(fault);
        }
        h.start();
        if (row.deleted) {
            EXPECT_TRUE(waitUntil([&] { return !fs::exists(path); }));
            if (row.bytes.size() == large.size()) {
                EXPECT_TRUE(h.log.mentions("HTTP/1.1 100 Continue"));
            }
        } else {
            ASSERT_TRUE(waitUntil([&] { return h.log.mentions("Upload of " + path + " failed"); }));
            ::settle(h.app);
            EXPECT_TRUE(fs::exists(path));
        }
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

TEST_F(UploadQueue, AFailingServiceIsGivenTimeAndACapturesPushWaitsToo) {
    server.setFault(fault(DevFaultKind::Error500, 1));
    waiting(kLog);
    start();
    ASSERT_TRUE(waitUntil([&] { return retryPending(); }));
    onService([&] {
        EXPECT_EQ(app.uploadQueue.retryDelay, 1);
        EXPECT_FALSE(app.uploadBusy);
        EXPECT_EQ(app.pendingFiles, 1);
        // A capture's push while the retry waits starts nothing.
        app.markUploadListingStale();
        app.uploadNext();
    });
    settle();
    EXPECT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(queue().size(), 1u);
    onService([&] { app.onUploadRetryTimer(); });
    ASSERT_TRUE(drained());
    onService([&] { EXPECT_EQ(app.uploadQueue.retryDelay, 0); });
}

TEST_F(UploadQueue, TheRetryTimerResumesTheQueueByItself) {
    app.uploadQueue.retryStep = 1ms;
    server.setFault(fault(DevFaultKind::Error500, 4));
    waiting(kLog);
    waiting(kImage);
    start();
    ASSERT_TRUE(drained());
    // Four refusals, each followed by a wait, then both files.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 6u);
    EXPECT_EQ(std::count_if(requests.begin(), requests.end(), [](const auto& r) { return r.status == 500; }),
              4);
    EXPECT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(server.s3Objects().size(), 1u);
    onService([&] {
        EXPECT_EQ(app.uploadQueue.retryDelay, 0);
        EXPECT_FALSE(app.uploadQueue.retryPending);
    });
}

TEST_F(UploadQueue, TheWaitDoublesUpToFiveMinutes) {
    start();
    std::vector<std::int64_t> delays;
    onService([&] {
        for (int i = 0; i < 11; ++i) {
            app.uploadBusy = true;
            app.onUploadReply("error : curl failed");
            delays.push_back(app.uploadQueue.retryDelay);
        }
        app.uploadBusy = true;
        app.uploadPath = folder() + "/logs/gone";
        app.onUploadReply("HTTP/1.1 200 OK\r\n\r\n");
        delays.push_back(app.uploadQueue.retryDelay);
    });
    EXPECT_EQ(delays, (std::vector<std::int64_t>{1, 2, 4, 8, 16, 32, 64, 128, 256, 300, 300, 0}));
}

TEST_F(UploadQueue, OneRefusedFileWaitsWhileTheFilesBehindItGo) {
    // Sorted first, and refused at every attempt, in a burst too short to set it aside.
    const std::string refused = imageName("a", 1400000000);
    const std::string behind[] = {imageName("b", 1400000001), imageName("c", 1400000002)};
    DevFault refusal = fault(DevFaultKind::Refuse, -1, server.options().bucketPath + "/12/34/1400000000_");
    server.setFault(refusal);
    waiting(refused, "a");
    waiting(behind[0], "b");
    waiting(behind[1], "c");
    start();
    ASSERT_TRUE(waitUntil([&] { return queue().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return retryPending(); }));
    EXPECT_TRUE(fs::exists(folder() + "/logs/" + refused));
    std::vector<std::string> keys;
    for (const auto& request : server.requests())
        keys.push_back(request.target.substr(server.options().bucketPath.size()));
    // Three attempts in a row, the two behind it, then three more in the next pass.
    const std::vector<std::string> expected = {keyOf(refused),   keyOf(refused),   keyOf(refused),
                                               keyOf(behind[0]), keyOf(behind[1]), keyOf(refused),
                                               keyOf(refused),   keyOf(refused)};
    EXPECT_EQ(keys, expected);
    EXPECT_TRUE(log.mentions("No waiting file could be uploaded"));
    EXPECT_FALSE(fs::exists(folder() + "/fail/" + refused));
}

// A full image whose bytes no longer give the MD5 its name was made of can
// never be stored under that name: it is set aside before any PUT, with one line.
TEST_F(UploadQueue, AFullImageWhoseBytesChangedIsSetAsideBeforeItsPut) {
    const std::string changed = imageName("as captured", 1400000000);
    waiting(changed, "changed on disk");
    waiting(imageName("b", 1400000001), "b");
    waiting(kLog);
    start();
    ASSERT_TRUE(drained());
    EXPECT_EQ(readBytes(folder() + "/fail/" + changed), "changed on disk");
    EXPECT_EQ(keysOf(server.s3Objects()), std::vector<std::string>{keyOf(imageName("b", 1400000001))});
    EXPECT_EQ(server.requests().size(), 2u) << "the changed image was sent";
    EXPECT_EQ(log.mentionCount("Set " + folder() + "/logs/" + changed + " aside"), 1);
    EXPECT_TRUE(log.mentions("its bytes do not give the MD5 " + platform::md5Hex("as captured")));
}

// "fail" is no grave: at launch what lies there joins the queue again, under
// the name it had there, and goes up once the service takes it.
TEST_F(UploadQueue, WhatWasSetAsideGoesBackIntoTheQueueAtLaunch) {
    fs::create_directories(folder() + "/fail");
    const std::string twice = imageName("twice", 1400000001);
    writeBytes(folder() + "/fail/" + kImage, kImageBytes);
    writeBytes(folder() + "/fail/" + twice + ".1", "twice");
    // One of that name waits in the queue already: the one aside stays there.
    writeBytes(folder() + "/fail/" + kLog, "an older log of the same name");
    waiting(kLog, "the log");
    start();
    ASSERT_TRUE(drained());
    EXPECT_EQ(keysOf(server.s3Objects()), (std::vector<std::string>{keyOf(kImage), keyOf(twice)}));
    ASSERT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(readBytes(server.uploads()[0].path), "the log");
    EXPECT_EQ(readBytes(folder() + "/fail/" + kLog), "an older log of the same name");
    EXPECT_TRUE(log.mentions("2 files set aside in fail go back into the queue"));
}

TEST_F(UploadQueue, TheListingIsHeldUntilUsedUpOrMarkedStale) {
    const std::string later[] = {imageName("2", 1400000002), imageName("3", 1400000003),
                                 imageName("4", 1400000004)};
    const std::string early = imageName("1", 1400000001);
    const struct {
        const char* what;
        bool markStale;
        std::vector<std::string> order;
    } rows[] = {
        {"behind the engine's back: found once the listing is used up",
         false,
         {keyOf(later[0]), keyOf(later[1]), keyOf(later[2]), keyOf(early)}},
        {"added by the engine: taken in its place",
         true,
         {keyOf(early), keyOf(later[0]), keyOf(later[1]), keyOf(later[2])}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        ServedEngine h;
        fs::create_directories(h.folder() + "/logs");
        for (const std::string& name : later)
            writeBytes(h.folder() + "/logs/" + name, name.substr(15, 1));
        h.app.uploadQueue.retryPending = true; // the start-up push lists the folder and starts nothing
        h.start();
        writeBytes(h.folder() + "/logs/" + early, "1");
        h.onService([&] {
            if (row.markStale)
                h.app.markUploadListingStale();
            h.app.uploadQueue.retryPending = false;
            h.app.uploadNext();
        });
        ASSERT_TRUE(waitUntil([&] { return h.queue().empty(); }));
        EXPECT_EQ(keysOf(h.server.s3Objects()), row.order);
    }
}

TEST_F(UploadQueue, WritingAnActivityLogMarksTheListingStale) {
    waiting(kImage);
    app.uploadQueue.retryPending = true;
    start();
    onService([&] {
        app.captureName = "12_34_1300000000_600"; // sorts before the image
        app.writeActivityLog(kDigest);
        app.uploadQueue.retryPending = false;
        app.uploadNext();
        EXPECT_EQ(app.pendingFiles, 2);
        EXPECT_NE(app.uploadPath.find("1300000000"), std::string::npos) << app.uploadPath;
    });
    ASSERT_TRUE(drained());
}

TEST_F(UploadQueue, AJobThatThrowsKeepsItsFileAndTheQueueGoesOn) {
    app.uploadQueue.retryStep = 1ms;
    start();
    const std::string doomed = waiting(kLog);
    waiting(kImage);
    onService([&] {
        app.uploadQueue.retryPending = true; // hold the queue while the failing job is set up
        app.runUploadJob([]() -> std::string { throw std::runtime_error("disk vanished"); }, doomed);
        app.uploadQueue.retryPending = false;
    });
    ASSERT_TRUE(drained());
    EXPECT_TRUE(log.contains("Error in running thread."));
    EXPECT_FALSE(fs::exists(folder() + "/fail/" + kLog));
    EXPECT_EQ(server.uploads().size(), 1u);
    EXPECT_EQ(server.s3Objects().size(), 1u);
}

TEST_F(UploadQueue, OnlyFilesThatCanNeverUploadAreSetAsideEachLoggedOnce) {
    waiting("noscore.jpg");                             // no S3 key can be formed
    fs::create_directories(folder() + "/logs/stray.d"); // not a file
    // Nor is a FIFO, which must not hold up the service thread that looks at it.
    ASSERT_EQ(mkfifo((folder() + "/logs/12_34_1400000000_600_pipe.jpg").c_str(), 0600), 0);
    fs::create_directories(folder() + "/fail");
    writeBytes(folder() + "/fail/noscore.jpg", "an earlier one of the same name");
    // A file that cannot be examined now (here a link loop: stat fails) may pass: it stays.
    const std::string loop = folder() + "/logs/12_34_1400000000_600_loop.jpg";
    fs::create_symlink(loop, loop);
    waiting(kImage);
    start();
    ASSERT_TRUE(waitUntil([&] { return server.s3Objects().size() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return retryPending(); }));
    // Another pass over what is left sets nothing aside twice.
    onService([&] { app.onUploadRetryTimer(); });
    ASSERT_TRUE(waitUntil([&] { return retryPending(); }));
    EXPECT_EQ(readBytes(folder() + "/fail/noscore.jpg"), "an earlier one of the same name");
    EXPECT_EQ(readBytes(folder() + "/fail/noscore.jpg.1"), kImageBytes);
    EXPECT_TRUE(fs::is_directory(folder() + "/fail/stray.d"));
    EXPECT_TRUE(fs::is_fifo(folder() + "/fail/12_34_1400000000_600_pipe.jpg"));
    EXPECT_TRUE(fs::is_symlink(loop));
    int keyLines = 0, fileLines = 0;
    for (const auto& line : log.lines()) {
        keyLines += line.find("its name cannot form an S3 object key") != std::string::npos;
        fileLines += line.find("it is not a regular file") != std::string::npos;
    }
    EXPECT_EQ(keyLines, 1);
    EXPECT_EQ(fileLines, 2);
    EXPECT_TRUE(log.mentions("it cannot be examined now"));
    EXPECT_EQ(pendingFiles(), 1);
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
    ASSERT_TRUE(waitUntil([&] { return retryPending(); }));
    settle();
    EXPECT_EQ(queue().size(), 1u);
    EXPECT_EQ(log.count("error : curl failed"), 1); // the next attempt waits
}

} // namespace

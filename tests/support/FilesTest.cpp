/*
 * Runs the CUtilBridge file helpers inside a temporary XDG home and counts the log lines each call
 * writes. folder() is the data home plus platform::applicationName(), which is what appSupportPath
 * returns for an empty name. Names given to appSupportPath, fileExists and listDirectory are
 * resolved under it. The tests fix the on-disk form of writeFile, the decoding readFile does,
 * permission handling, and which failures produce a log line.
 */
#include "platform/Folders.h"
#include "support/CSettings.h"
#include "support/CUtilBridge.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// gtest builds a new fixture for each test, so each test gets its own home and log capture.
class Files : public ::testing::Test {
protected:
    // The application folder under the temporary data home; it may not exist until a helper
    // creates it.
    std::string folder() const { return home.dataHome() + "/" + platform::applicationName(); }
    // Keeps exactly n bytes, so NULs inside the literal are not lost.
    std::string bytesOf(const char* literal, size_t n) const { return std::string(literal, n); }

    TempXdgHome home;
    LogCapture log;
};

// A second call with the same name returns the same path and leaves the file written in between.
// Neither call logs anything.
TEST_F(Files, AppSupportPathCreatesTheFolderOnceAndLeavesItsFilesAlone) {
    const std::string logs = CUtilBridge::appSupportPath("logs");
    EXPECT_EQ(logs, folder() + "/logs");
    EXPECT_TRUE(fs::is_directory(logs));
    writeBytes(logs + "/keep", "x");
    EXPECT_EQ(CUtilBridge::appSupportPath("logs"), logs);
    EXPECT_EQ(readBytes(logs + "/keep"), "x");
    EXPECT_EQ(CUtilBridge::appSupportPath(""), folder());
    EXPECT_TRUE(log.lines().empty());
}

// A plain file named sys blocks the folder. The path is still returned, and exactly one line
// starting with the fixed message is logged.
TEST_F(Files, AppSupportPathThatCannotBeCreatedIsLoggedAndStillReturned) {
    fs::create_directories(folder());
    writeBytes(folder() + "/sys", "a plain file in the way");
    EXPECT_EQ(CUtilBridge::appSupportPath("sys"), folder() + "/sys");
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0].rfind("Unable to find or create application support directory:\n", 0), 0u);
}

// An absolute path is appended to the folder rather than checked as given, so it is found only
// once the copy under folder() + home.root() exists. A folder also counts as existing.
TEST_F(Files, FileExistsLooksInsideTheFolderOnly) {
    EXPECT_FALSE(CUtilBridge::fileExists("sys/auto.conf"));
    CUtilBridge::appSupportPath("sys");
    writeBytes(folder() + "/sys/auto.conf", "{}");
    EXPECT_TRUE(CUtilBridge::fileExists("sys/auto.conf"));
    EXPECT_TRUE(CUtilBridge::fileExists("sys"));
    writeBytes(home.root() + "/outside", "x");
    EXPECT_FALSE(CUtilBridge::fileExists(home.root() + "/outside"));
    fs::create_directories(folder() + home.root());
    writeBytes(folder() + home.root() + "/outside", "x");
    EXPECT_TRUE(CUtilBridge::fileExists(home.root() + "/outside"));
}

// The UTF-8 content is stored as FF FE followed by UTF-16LE units. 'é' (U+00E9) becomes E9 00, and
// U+1F600 becomes the surrogates D83D and DE00, each written low byte first.
TEST_F(Files, WriteFileLeavesByteOrderMarkAndUtf16LittleEndian) {
    const std::string path = CUtilBridge::appSupportPath("sys") + "/t.conf";
    ASSERT_TRUE(CUtilBridge::writeFile(path, "abc"));
    EXPECT_EQ(readBytes(path), bytesOf("\xFF\xFE\x61\x00\x62\x00\x63\x00", 8));
    // Empty content still writes the two-byte mark.
    ASSERT_TRUE(CUtilBridge::writeFile(path, ""));
    EXPECT_EQ(readBytes(path), bytesOf("\xFF\xFE", 2));
    // U+1F600 needs a surrogate pair.
    ASSERT_TRUE(CUtilBridge::writeFile(path, "\xc3\xa9\xf0\x9f\x98\x80"));
    EXPECT_EQ(readBytes(path), bytesOf("\xFF\xFE\xE9\x00\x3D\xD8\x00\xDE", 8));
    EXPECT_EQ(CUtilBridge::readFile(path), "\xc3\xa9\xf0\x9f\x98\x80");
    // Nothing but the file itself is left in the folder.
    EXPECT_EQ(CUtilBridge::listDirectory("sys"), std::vector<std::string>{path});
}

// FF FE means little-endian and FE FF big-endian; a file with neither mark is read as UTF-8. A
// missing file gives an empty string and logs nothing.
TEST_F(Files, ReadFileHonoursBothByteOrderMarksAndPlainUtf8) {
    const std::string dir = CUtilBridge::appSupportPath("sys");
    writeBytes(dir + "/le", bytesOf("\xFF\xFE"
                                    "1\0"
                                    "0\0"
                                    ":\0"
                                    "\xE9\0",
                                    10));
    writeBytes(dir + "/be", bytesOf("\xFE\xFF"
                                    "\0"
                                    "1"
                                    "\0"
                                    "0"
                                    "\0"
                                    ":"
                                    "\0\xE9",
                                    10));
    writeBytes(dir + "/plain", "100:700:650");
    EXPECT_EQ(CUtilBridge::readFile(dir + "/le"), "10:\xc3\xa9");
    EXPECT_EQ(CUtilBridge::readFile(dir + "/be"), "10:\xc3\xa9");
    EXPECT_EQ(CUtilBridge::readFile(dir + "/plain"), "100:700:650");
    EXPECT_EQ(CUtilBridge::readFile(dir + "/missing"), "");
    EXPECT_TRUE(log.lines().empty());
}

// Each sample is malformed UTF-8: a lone 0xff, a two-byte sequence cut short, an encoded U+D800
// surrogate, and an overlong '/'. After each one the old text reads back and the folder still
// holds one file.
TEST_F(Files, ContentThatIsNotUtf8IsRefusedAndTheOldFileStays) {
    const std::string path = CUtilBridge::appSupportPath("sys") + "/t.conf";
    ASSERT_TRUE(CUtilBridge::writeFile(path, "old"));
    for (const char* bad : {"\xff", "a\xc3", "\xed\xa0\x80", "\xc0\xaf"}) {
        EXPECT_FALSE(CUtilBridge::writeFile(path, bad)) << bad;
        EXPECT_EQ(CUtilBridge::readFile(path), "old");
    }
    EXPECT_EQ(CUtilBridge::listDirectory("sys").size(), 1u);
}

// The file is first opened up to 0644. Writing with OwnerOnly must still leave exactly 0600 even
// though the file already existed.
TEST_F(Files, OwnerOnlyFilesAreNeverReadableByOthers) {
    const std::string path = CUtilBridge::appSupportPath("sys") + "/auto.conf";
    ASSERT_TRUE(CUtilBridge::writeFile(path, "public"));
    chmod(path.c_str(), 0644);
    ASSERT_TRUE(CUtilBridge::writeFile(path, "secret", FileAccess::OwnerOnly));
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// The limit is inclusive; past it nothing is returned and the reason says why.
TEST_F(Files, ReadSmallFileStopsAtItsLimit) {
    // The file is six bytes. A limit of 6 passes and the content is decoded from UTF-16LE, while 5
    // fails with a reason. A missing file sets why to the system's error text.
    const std::string path = folder() + "/small";
    fs::create_directories(folder());
    std::string why;
    writeBytes(path, std::string("\xFF\xFE"
                                 "a\0b\0",
                                 6));
    EXPECT_EQ(CUtilBridge::readSmallFile(path, 6, why), "ab"); // decoded as readFile does
    EXPECT_FALSE(CUtilBridge::readSmallFile(path, 5, why));
    EXPECT_EQ(why, "larger than 5 bytes");
    EXPECT_FALSE(CUtilBridge::readSmallFile(folder() + "/missing", 6, why));
    EXPECT_EQ(why, "No such file or directory");
}

// Folders become 0700 and files 0600; a symbolic link is not followed.
TEST_F(Files, MakeOwnerOnlyTightensFoldersAndFilesButNotThroughALink) {
    // The link is refused and logged once, and its target keeps its others-read bit.
    fs::create_directories(folder() + "/open");
    chmod((folder() + "/open").c_str(), 0777);
    writeBytes(folder() + "/file", "x");
    chmod((folder() + "/file").c_str(), 0666);
    writeBytes(folder() + "/target", "x");
    chmod((folder() + "/target").c_str(), 0644);
    fs::create_symlink(folder() + "/target", folder() + "/link");
    EXPECT_TRUE(CUtilBridge::makeOwnerOnly(folder() + "/open"));
    EXPECT_TRUE(CUtilBridge::makeOwnerOnly(folder() + "/file"));
    EXPECT_FALSE(CUtilBridge::makeOwnerOnly(folder() + "/link"));
    EXPECT_EQ(fs::status(folder() + "/open").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(folder() + "/file").permissions(), fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(fs::status(folder() + "/target").permissions() & fs::perms::others_read,
              fs::perms::others_read);
    EXPECT_EQ(log.lines().size(), 1u); // the link's refusal
}

// A folder is removed together with its nested contents. A second call on the gone path returns
// false and writes one log line.
TEST_F(Files, RemoveFileTakesFoldersWithContentsAndLogsWhenNothingIsThere) {
    const std::string dir = CUtilBridge::appSupportPath("raw/deep");
    writeBytes(dir + "/f", "x");
    EXPECT_TRUE(CUtilBridge::removeFile(folder() + "/raw"));
    EXPECT_FALSE(fs::exists(folder() + "/raw"));
    EXPECT_TRUE(log.lines().empty());
    EXPECT_FALSE(CUtilBridge::removeFile(folder() + "/raw"));
    EXPECT_EQ(log.lines().size(), 1u);
}

// When the destination exists, moveFile returns false and leaves both files as they were. A
// missing source also returns false.
TEST_F(Files, MoveFileNeverReplacesAnExistingDestination) {
    const std::string dir = CUtilBridge::appSupportPath("logs");
    writeBytes(dir + "/a", "A");
    writeBytes(dir + "/b", "B");
    EXPECT_FALSE(CUtilBridge::moveFile(dir + "/a", dir + "/b"));
    EXPECT_EQ(readBytes(dir + "/a"), "A");
    EXPECT_EQ(readBytes(dir + "/b"), "B");
    EXPECT_TRUE(CUtilBridge::moveFile(dir + "/a", dir + "/c"));
    EXPECT_FALSE(fs::exists(dir + "/a"));
    EXPECT_EQ(readBytes(dir + "/c"), "A");
    EXPECT_FALSE(CUtilBridge::moveFile(dir + "/missing", dir + "/d"));
}

// A missing folder is created and listed as empty. Both .DS_Store and x.DS_y are left out, and
// entries come back as full paths.
TEST_F(Files, ListDirectorySkipsFinderNamesAndCreatesAMissingFolder) {
    EXPECT_TRUE(CUtilBridge::listDirectory("logs").empty());
    EXPECT_TRUE(fs::is_directory(folder() + "/logs"));
    for (const char* name : {"a.jpg", ".DS_Store", "x.DS_y"})
        writeBytes(folder() + "/logs/" + name, "x");
    EXPECT_EQ(CUtilBridge::listDirectory("logs"), std::vector<std::string>{folder() + "/logs/a.jpg"});
}

// The base URL is read from MOXTREL_WEB_BASE_URL through CSettings::reload, and the path is
// appended to it. A space, a bad percent escape or a non-ASCII byte gives std::nullopt. The checks
// are EXPECTs, so the unset and reload at the end always run.
TEST_F(Files, SiteUrlJoinsTheBaseUrlAndRefusesInvalidText) {
    setenv("MOXTREL_WEB_BASE_URL", "https://jobs.example.org/", 1);
    CSettings::reload();
    EXPECT_EQ(CUtilBridge::siteURL("jobseekers_pictures/a.jpg"),
              "https://jobs.example.org/jobseekers_pictures/a.jpg");
    EXPECT_EQ(CUtilBridge::siteURL("myaccount"), "https://jobs.example.org/myaccount");
    EXPECT_EQ(CUtilBridge::siteURL("jobseekers_pictures/a b.jpg"), std::nullopt);
    EXPECT_EQ(CUtilBridge::siteURL("x%zz"), std::nullopt);
    EXPECT_EQ(CUtilBridge::siteURL("\xc3\xa9"), std::nullopt);
    unsetenv("MOXTREL_WEB_BASE_URL");
    CSettings::reload();
}

} // namespace

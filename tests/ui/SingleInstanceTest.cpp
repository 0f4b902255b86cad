// The single-instance socket against another local user: a listener of
// another uid, where an older build put the socket or where this one does,
// must neither stop the client starting nor take its second launch's message.
#include "ui/SingleInstance.h"
#include "tests/common/TestEnv.h"
#include "tests/common/x11/EventWait.h"

#include <gtest/gtest.h>

#include <QSignalSpy>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// A socket at path that listens as the user nobody: it takes connections and
// reads what they send, and never answers. Bound before the switch to nobody,
// so it can sit in a folder only root may write to.
class ForeignListener {
public:
    explicit ForeignListener(const std::string& path) {
        const passwd* nobody = getpwnam("nobody");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        int ready[2];
        if (!nobody || path.size() >= sizeof address.sun_path || pipe2(ready, O_CLOEXEC) != 0)
            return;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        pid = fork();
        if (pid == 0) {
            // Only calls that are safe in the child of a threaded program.
            close(ready[0]);
            const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
            if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
                setgid(gid) != 0 || setuid(uid) != 0 || listen(fd, 8) != 0)
                _exit(1);
            if (write(ready[1], "r", 1) != 1)
                _exit(1);
            for (;;) {
                const int peer = accept(fd, nullptr, nullptr);
                char bytes[64];
                while (peer >= 0 && read(peer, bytes, sizeof bytes) > 0) {
                }
                if (peer >= 0)
                    close(peer);
            }
        }
        close(ready[1]);
        char byte = 0;
        listening = pid > 0 && read(ready[0], &byte, 1) == 1;
        close(ready[0]);
    }
    ~ForeignListener() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;

    bool listening = false;

private:
    pid_t pid = -1;
};

class SingleInstanceTest : public ::testing::Test {
protected:
    SingleInstanceTest() {
        if (const char* runtime = getenv("XDG_RUNTIME_DIR"))
            savedRuntime = runtime;
    }
    ~SingleInstanceTest() override {
        if (savedRuntime)
            setenv("XDG_RUNTIME_DIR", savedRuntime->c_str(), 1);
        else
            unsetenv("XDG_RUNTIME_DIR");
    }
    void SetUp() override {
        if (geteuid() != 0)
            GTEST_SKIP() << "a listener of another user needs root to become nobody";
    }
    std::string dataFolder() const { return home.dataHome() + "/moxtrel"; }

    TempXdgHome home;
    std::optional<std::string> savedRuntime;
};

// Where the socket goes: the runtime folder only when it is this user's alone.
TEST_F(SingleInstanceTest, TheSocketIsInAFolderOnlyThisUserCanUse) {
    TempDir runtime;
    const struct {
        const char* what;
        const char* runtimeFolder; // nullptr: unset
        mode_t mode;
        bool inRuntime;
    } rows[] = {
        {"no runtime folder", nullptr, 0, false},
        {"a runtime folder of this user's alone", "own", 0700, true},
        {"a runtime folder others may enter", "wide", 0755, false},
        {"a runtime folder that is not there", "missing", 0, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        unsetenv("XDG_RUNTIME_DIR");
        std::string folder;
        if (row.runtimeFolder) {
            folder = runtime.path() + "/" + row.runtimeFolder;
            if (row.mode != 0) {
                std::filesystem::create_directory(folder);
                chmod(folder.c_str(), row.mode);
            }
            setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
        }
        const std::string path = SingleInstance::defaultPath().toStdString();
        EXPECT_EQ(path, row.inRuntime ? folder + "/moxtrel-" + std::to_string(getuid())
                                      : dataFolder() + "/instance");
        struct stat info {};
        ASSERT_EQ(stat(dataFolder().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
    }
}

TEST_F(SingleInstanceTest, AnotherUsersListenerDoesNotStopTheClientAndItsSecondLaunchStillReachesIt) {
    unsetenv("XDG_RUNTIME_DIR");
    // Where an older build put the socket: taken here only if nothing is there yet.
    const std::string oldPath = "/tmp/moxtrel-" + std::to_string(getuid());
    std::optional<ForeignListener> onOldPath;
    if (!std::filesystem::exists(oldPath))
        onOldPath.emplace(oldPath);
    const std::string path = SingleInstance::defaultPath().toStdString();
    ForeignListener onNewPath(path);
    ASSERT_TRUE(onNewPath.listening);

    SingleInstance first;
    EXPECT_EQ(first.path().toStdString(), path);
    EXPECT_TRUE(first.becomePrimary());
    QSignalSpy shown(&first, &SingleInstance::activationRequested);
    SingleInstance second;
    EXPECT_FALSE(second.becomePrimary());
    EXPECT_TRUE(waitFor([&] { return !shown.isEmpty(); }));

    if (onOldPath) {
        onOldPath.reset();
        std::filesystem::remove(oldPath);
    }
}

// A listener of another user that answers on the path is not this user's
// client: nothing is sent to it.
TEST_F(SingleInstanceTest, ASocketOfAnotherUserIsNotThisUsersClient) {
    TempDir folder;
    const std::string path = folder.path() + "/instance";
    ForeignListener other(path);
    ASSERT_TRUE(other.listening);
    SingleInstance probe(QString::fromStdString(path));
    EXPECT_FALSE(probe.notifyPrimary());
}

} // namespace

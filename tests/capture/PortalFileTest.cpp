// The portal's image file, read and removed only when it is plainly the
// user's own: each kind of planted file refused by name and left alone.
#include "tests/common/TestEnv.h"

#include "capture/PortalFile.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

bool write(const std::string& path, const QByteArray& bytes) {
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Every name in the folder: pipes and links included.
QStringList names(const std::string& folder) {
    return QDir(QString::fromStdString(folder))
        .entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

TEST(PortalFile, OnlyTheUsersOwnFileUnderTheCapIsReadAndOnlyTheUsersOwnIsRemoved) {
    const QByteArray bytes("\x89PNG not quite", 14);
    struct Row {
        const char* name;
        // Plants "shot.png" in `folder` (and whatever goes with it).
        std::function<bool(const std::string& folder)> plant;
        std::string failure;
        // removeUnread removes it.
        bool unreadRemoved;
    };
    const Row rows[] = {
        {"the user's own", [&](const std::string& folder) { return write(folder + "/shot.png", bytes); }, "",
         true},
        {"missing", [](const std::string&) { return true; },
         "its file cannot be opened: No such file or directory", false},
        {"a symbolic link",
         [&](const std::string& folder) {
             return write(folder + "/target.png", bytes) &&
                    symlink("target.png", (folder + "/shot.png").c_str()) == 0;
         },
         "its file cannot be opened: Too many levels of symbolic links", false},
        // Opened without blocking, then refused.
        {"a pipe",
         [](const std::string& folder) { return mkfifo((folder + "/shot.png").c_str(), 0600) == 0; },
         "its file is not a regular file", false},
        {"two links",
         [&](const std::string& folder) {
             return write(folder + "/shot.png", bytes) &&
                    link((folder + "/shot.png").c_str(), (folder + "/other.png").c_str()) == 0;
         },
         "its file has more than one link", false},
        {"another user's",
         [&](const std::string& folder) {
             return write(folder + "/shot.png", bytes) &&
                    chown((folder + "/shot.png").c_str(), 65534, 65534) == 0;
         },
         "its file belongs to another user", false},
        // Sparse: its size is above the cap, and nothing of it is read.
        {"larger than the cap",
         [](const std::string& folder) {
             return write(folder + "/shot.png", {}) &&
                    truncate((folder + "/shot.png").c_str(), PortalFile::kMaxBytes + 1) == 0;
         },
         "its file is too large", true},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (std::string(row.name) == "another user's" && geteuid() != 0) {
            ADD_FAILURE() << "giving a file to another user needs root, as the tests run";
            continue;
        }
        const TempDir read;
        ASSERT_TRUE(row.plant(read.path()));
        QStringList left = names(read.path());
        const PortalFile::Read got =
            PortalFile::readAndRemove(QString::fromStdString(read.path() + "/shot.png"));
        EXPECT_EQ(got.failure, row.failure);
        EXPECT_EQ(got.bytes, row.failure.empty() ? bytes : QByteArray());
        if (row.failure.empty())
            left.removeAll(QStringLiteral("shot.png"));
        EXPECT_EQ(names(read.path()), left) << "only a file that was read is removed";

        const TempDir unread;
        ASSERT_TRUE(row.plant(unread.path()));
        left = names(unread.path());
        PortalFile::removeUnread(QString::fromStdString(unread.path() + "/shot.png"));
        if (row.unreadRemoved)
            left.removeAll(QStringLiteral("shot.png"));
        EXPECT_EQ(names(unread.path()), left);
    }
}

} // namespace

#include "capture/PortalFile.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

// Another local user may plant a file under the portal's fixed name, or link one there.
std::string foreignFile(const struct stat& info) {
    if (!S_ISREG(info.st_mode))
        return "its file is not a regular file";
    if (info.st_uid != geteuid())
        return "its file belongs to another user";
    if (info.st_nlink != 1)
        return "its file has more than one link";
    return {};
}

} // namespace

PortalFile::Read PortalFile::readAndRemove(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    // Not blocked by a pipe planted under the name: such a file is refused below.
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {{}, std::string("its file cannot be opened: ") + std::strerror(errno)};
    Read result;
    struct stat opened {};
    if (fstat(fd, &opened) != 0)
        result.failure = std::string("its file cannot be read: ") + std::strerror(errno);
    else
        result.failure = foreignFile(opened);
    if (result.failure.empty() && opened.st_size > kMaxBytes)
        result.failure = "its file is too large";
    if (result.failure.empty()) {
        result.bytes.resize(static_cast<qsizetype>(opened.st_size));
        qsizetype done = 0;
        while (done < result.bytes.size()) {
            const ssize_t n =
                ::read(fd, result.bytes.data() + done, static_cast<size_t>(result.bytes.size() - done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += n;
        }
        result.bytes.truncate(done);
    }
    struct stat named {};
    if (result.failure.empty() && lstat(name.constData(), &named) == 0 && named.st_dev == opened.st_dev &&
        named.st_ino == opened.st_ino)
        ::unlink(name.constData());
    ::close(fd);
    return result;
}

// In a sticky folder nobody else can swap a name that is ours.
void PortalFile::removeUnread(const QString& path) {
    const QByteArray name = QFile::encodeName(path);
    struct stat named {};
    if (lstat(name.constData(), &named) == 0 && foreignFile(named).empty())
        ::unlink(name.constData());
}

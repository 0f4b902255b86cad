#pragma once

#include <QByteArray>
#include <QString>

#include <sys/types.h>

#include <string>

// The image file a desktop portal's Response names. It lies in a folder other
// local users may write to, under a name they can guess: another user may
// plant a file there, or link one there. So it is read only when it is plainly
// the user's own (a regular file of theirs, with one link), through a
// descriptor that cannot follow a link or block on a pipe, and up to a size
// cap; and it is removed only when its name still names what was read.
class PortalFile {
public:
    // Far above any screen's PNG; a bigger file is not read into memory.
    static constexpr off_t kMaxBytes = 512LL * 1024 * 1024;

    struct Read {
        QByteArray bytes;
        // Why the file was not read, in a few words; empty when it was.
        std::string failure;
    };

    // The file's bytes, and the file removed; a refused file is left alone.
    static Read readAndRemove(const QString& path);
    // The file of an answer that is not kept: removed when it is the user's own.
    static void removeUnread(const QString& path);
};

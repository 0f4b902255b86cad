#include "platform/TextFile.h"

#include "platform/Folders.h"
#include "platform/Random.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

bool isValidUtf8(const std::string& text) {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char c = *p;
        int extra;
        unsigned min;
        unsigned code;
        if (c < 0x80) {
            ++p;
            continue;
        } else if ((c & 0xE0) == 0xC0) {
            extra = 1, min = 0x80, code = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            extra = 2, min = 0x800, code = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            extra = 3, min = 0x10000, code = c & 0x07;
        } else {
            return false;
        }
        if (end - p <= extra)
            return false;
        for (int i = 1; i <= extra; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
            code = (code << 6) | (p[i] & 0x3F);
        }
        if (code < min || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
            return false;
        p += extra + 1;
    }
    return true;
}

namespace {

void putUnit(std::string& out, unsigned unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
}

void putUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

} // namespace

std::string utf8ToUtf16le(const std::string& text) {
    std::string out;
    out.reserve(text.size() * 2);
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        unsigned code;
        const unsigned char c = *p;
        int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : 3;
        code = extra == 0 ? c : extra == 1 ? (c & 0x1F) : extra == 2 ? (c & 0x0F) : (c & 0x07);
        for (int i = 1; i <= extra && p + i < end; ++i)
            code = (code << 6) | (p[i] & 0x3F);
        p += extra + 1;
        if (code >= 0x10000) {
            code -= 0x10000;
            putUnit(out, 0xD800 | (code >> 10));
            putUnit(out, 0xDC00 | (code & 0x3FF));
        } else {
            putUnit(out, code);
        }
    }
    return out;
}

std::string utf16ToUtf8(const std::string& bytes, bool bigEndian) {
    std::string out;
    const size_t units = bytes.size() / 2;
    auto unitAt = [&](size_t i) -> unsigned {
        const auto a = static_cast<unsigned char>(bytes[2 * i]),
                   b = static_cast<unsigned char>(bytes[2 * i + 1]);
        return bigEndian ? (a << 8 | b) : (b << 8 | a);
    };
    for (size_t i = 0; i < units; ++i) {
        unsigned code = unitAt(i);
        if (code >= 0xD800 && code <= 0xDBFF && i + 1 < units) {
            const unsigned low = unitAt(i + 1);
            if (low >= 0xDC00 && low <= 0xDFFF) {
                code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            } else {
                code = 0xFFFD;
            }
        } else if (code >= 0xD800 && code <= 0xDFFF) {
            code = 0xFFFD;
        }
        putUtf8(out, code);
    }
    return out;
}

bool readWholeFile(const std::string& path, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bytes.clear();
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            close(fd);
            return false;
        }
        if (n == 0)
            break;
        bytes.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return true;
}

ReadResult readFileUpTo(const std::string& path, size_t limit, std::string& bytes) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ReadResult::Unreadable;
    bytes.clear();
    char buffer[65536];
    ReadResult result = ReadResult::Ok;
    int code = 0;
    while (result == ReadResult::Ok) {
        const size_t room = limit + 1 - bytes.size();
        const ssize_t n = read(fd, buffer, room < sizeof buffer ? room : sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            result = ReadResult::Unreadable, code = errno;
        else if (n == 0)
            break;
        else
            bytes.append(buffer, static_cast<size_t>(n));
        if (bytes.size() > limit)
            result = ReadResult::TooLarge;
    }
    close(fd);
    if (result != ReadResult::Ok)
        bytes.clear();
    errno = code;
    return result;
}

bool makeOwnerOnly(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat info {};
    bool done = false;
    if (fstat(fd, &info) == 0) {
        if (S_ISDIR(info.st_mode))
            done = (info.st_mode & 07777) == 0700 || fchmod(fd, 0700) == 0;
        else if (S_ISREG(info.st_mode))
            done = (info.st_mode & 07777) == 0600 || fchmod(fd, 0600) == 0;
        else
            errno = EINVAL;
    }
    const int code = errno;
    close(fd);
    errno = code;
    return done;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, mode_t mode,
                         const std::string& stagingFolder, std::string* error) {
    auto fail = [&](int code) {
        if (error)
            *error = std::strerror(code);
        return false;
    };
    std::string base = path;
    if (!stagingFolder.empty())
        base = stagingFolder + "/" + fileNameOf(path);
    std::string temp;
    int fd = -1;
    for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".tmp-%08x", random32());
        temp = base + suffix;
        fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0 && errno != EEXIST)
            return fail(errno);
    }
    if (fd < 0)
        return fail(EEXIST);
    int code = 0;
    // A private mode is set exactly: a umask that takes the owner's bits must not lock the owner out.
    if ((mode & 077) == 0 && fchmod(fd, mode) != 0)
        code = errno;
    for (size_t done = 0; code == 0 && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            code = n < 0 ? errno : EIO;
        else
            done += static_cast<size_t>(n);
    }
    if (code == 0 && fsync(fd) != 0)
        code = errno;
    if (close(fd) != 0 && code == 0)
        code = errno;
    if (code == 0 && rename(temp.c_str(), path.c_str()) != 0)
        code = errno;
    if (code != 0) {
        unlink(temp.c_str());
        return fail(code);
    }
    return true;
}

} // namespace platform

#include "tests/engine/QueueWatch.h"

#include <sys/inotify.h>
#include <unistd.h>

QueueWatch::QueueWatch(const std::string& folder) {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0)
        inotify_add_watch(fd, folder.c_str(), IN_MOVED_TO | IN_CREATE | IN_OPEN | IN_CLOSE_WRITE | IN_MODIFY);
}

QueueWatch::~QueueWatch() {
    if (fd >= 0)
        close(fd);
}

const std::vector<QueueWatch::Event>& QueueWatch::events() {
    alignas(inotify_event) char buffer[1 << 16];
    for (;;) {
        const ssize_t n = fd < 0 ? -1 : read(fd, buffer, sizeof buffer);
        if (n <= 0)
            break;
        for (ssize_t at = 0; at < n;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->len == 0 || (e->mask & IN_ISDIR))
                continue; // the folder itself, as when it is listed
            const std::string name = e->name;
            if (e->mask & IN_MOVED_TO)
                seen.push_back({"appeared", name});
            if (e->mask & IN_CREATE)
                seen.push_back({"created", name});
            if (e->mask & (IN_MODIFY | IN_CLOSE_WRITE))
                seen.push_back({"written", name});
            if (e->mask & IN_OPEN)
                seen.push_back({"opened", name});
        }
    }
    return seen;
}

std::vector<std::string> QueueWatch::appeared() {
    std::vector<std::string> names;
    for (const Event& e : events())
        if (e.what == "appeared")
            names.push_back(e.name);
    return names;
}

int QueueWatch::firstIndexOf(const std::string& what) {
    const auto& all = events();
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i].what == what)
            return static_cast<int>(i);
    return -1;
}

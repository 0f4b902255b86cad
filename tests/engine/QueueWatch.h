#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Records, through inotify, what happens to the files of one folder, in order:
// files that appear in it (created or renamed in), are opened or are written.
class QueueWatch {
public:
    struct Event {
        std::string what; // "appeared", "created", "written", "opened"
        std::string name;
    };

    explicit QueueWatch(const std::string& folder);
    ~QueueWatch();
    QueueWatch(const QueueWatch&) = delete;
    QueueWatch& operator=(const QueueWatch&) = delete;

    // Everything seen so far (reads what the kernel has queued).
    const std::vector<Event>& events();
    // The names in the order they appeared, and the index of the first event of the kind (-1: none).
    std::vector<std::string> appeared();
    int firstIndexOf(const std::string& what);

private:
    int fd = -1;
    std::vector<Event> seen;
};

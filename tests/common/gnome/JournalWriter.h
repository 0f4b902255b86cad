#pragma once

#include "tests/common/ChildProcess.h"

#include <sys/types.h>

#include <memory>
#include <string>

// A journal file written as journald writes one, for tests that read it:
// systemd-journal-remote takes entries in journal export text on its input,
// and readers see each one as soon as it is written. The writer's own output
// goes to `log` (none: discarded). A writer that has ended fails the write,
// never the tests (no SIGPIPE).
class JournalWriter {
public:
    static constexpr const char* kProgram = "/lib/systemd/systemd-journal-remote";

    // journalFile must end in ".journal".
    explicit JournalWriter(const std::string& journalFile, const std::string& log = {});
    ~JournalWriter();
    JournalWriter(const JournalWriter&) = delete;
    JournalWriter& operator=(const JournalWriter&) = delete;

    bool started() const { return input >= 0 && child && child->started(); }
    // True when it has ended by itself.
    bool ended() { return !child || child->exited(); }
    bool write(const std::string& exportText);
    // Ends its input and waits for it to write everything and end: true when it ended well.
    bool finish();

    // One entry as journald stores a process's line: this boot, that pid, the
    // name gnome-shell, the message, the message id when given, the times now.
    static std::string entry(pid_t pid, const std::string& message, const std::string& messageId = {},
                             const std::string& boot = thisBoot());
    // This boot's id as entries carry it: 32 lower-case hex digits.
    static std::string thisBoot();

private:
    std::unique_ptr<ChildProcess> child;
    int input = -1;
};

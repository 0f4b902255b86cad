#pragma once

#include <optional>
#include <string>
#include <vector>

struct sd_journal;

namespace platform {

// A reader of the systemd journal: one sd-journal handle, watched for changes
// from the moment it is opened, so that nothing written after the opening is
// missed. Move-only; one thread at a time, and never across a fork (sd-journal
// allows neither).
class SystemJournal {
public:
    // Every journal file of this machine that the process may read: the
    // user's own (what the user's units log, where journald splits the
    // journal per user) and the system's (everything else, and everything
    // where it does not split it; readable for root and the systemd-journal
    // group). None, with why, when it cannot be opened.
    static std::optional<SystemJournal> openLocal(std::string& why);
    // The journal files in that folder.
    static std::optional<SystemJournal> openFolder(const std::string& path, std::string& why);
    // This boot's id as the journal writes it in _BOOT_ID: 32 lower-case hex digits.
    static std::optional<std::string> bootId(std::string& why);

    ~SystemJournal();
    SystemJournal(SystemJournal&& other) noexcept;
    SystemJournal& operator=(SystemJournal&& other) noexcept;
    SystemJournal(const SystemJournal&) = delete;
    SystemJournal& operator=(const SystemJournal&) = delete;

    // Whether some entry has every FIELD=value given, each field named once;
    // none, with why, when the journal cannot be read or a match is malformed.
    std::optional<bool> holds(const std::vector<std::string>& matches, std::string& why);

    // The descriptor that turns readable when the journal may have changed;
    // -errno when the journal cannot be watched.
    int fd() const { return watch; }
    enum class Change { None, Some, Failed };
    // To be called when fd() is readable: Some when entries were added or
    // journal files came or went, None when nothing that matters changed;
    // Failed, with why, when the changes cannot be read.
    Change process(std::string& why);

private:
    static std::optional<SystemJournal> opened(int result, sd_journal* handle, std::string& why);
    explicit SystemJournal(sd_journal* handle);

    sd_journal* journal = nullptr;
    int watch = -1;
};

} // namespace platform

#include "platform/journal/SystemJournal.h"

#include <systemd/sd-id128.h>
#include <systemd/sd-journal.h>

#include <cstring>
#include <utility>

namespace platform {

namespace {

std::string describe(int negativeErrno) {
    return std::strerror(-negativeErrno);
}

} // namespace

SystemJournal::SystemJournal(sd_journal* handle) : journal(handle) {
    // The watches go on at once: set up only after the first read, they would
    // miss what is written in between.
    watch = sd_journal_get_fd(journal);
}

SystemJournal::~SystemJournal() {
    if (journal)
        sd_journal_close(journal);
}

SystemJournal::SystemJournal(SystemJournal&& other) noexcept
    : journal(std::exchange(other.journal, nullptr)), watch(std::exchange(other.watch, -1)) {}

SystemJournal& SystemJournal::operator=(SystemJournal&& other) noexcept {
    if (this != &other) {
        if (journal)
            sd_journal_close(journal);
        journal = std::exchange(other.journal, nullptr);
        watch = std::exchange(other.watch, -1);
    }
    return *this;
}

std::optional<SystemJournal> SystemJournal::opened(int result, sd_journal* handle, std::string& why) {
    if (result < 0 || !handle) {
        why = describe(result < 0 ? result : -EIO);
        if (handle)
            sd_journal_close(handle);
        return std::nullopt;
    }
    return SystemJournal(handle);
}

std::optional<SystemJournal> SystemJournal::openLocal(std::string& why) {
    sd_journal* handle = nullptr;
    // No file-type flag: the user's own files and system.journal too, which
    // holds everything where the journal is not split per user (kept in
    // memory only, or SplitMode=none). Files the process may not read are
    // left out by sd-journal itself.
    const int result = sd_journal_open(&handle, SD_JOURNAL_LOCAL_ONLY);
    return opened(result, handle, why);
}

std::optional<SystemJournal> SystemJournal::openFolder(const std::string& path, std::string& why) {
    sd_journal* handle = nullptr;
    const int result = sd_journal_open_directory(&handle, path.c_str(), 0);
    return opened(result, handle, why);
}

std::optional<std::string> SystemJournal::bootId(std::string& why) {
    sd_id128_t id;
    if (const int result = sd_id128_get_boot(&id); result < 0) {
        why = describe(result);
        return std::nullopt;
    }
    char text[SD_ID128_STRING_MAX];
    return std::string(sd_id128_to_string(id, text));
}

std::optional<bool> SystemJournal::holds(const std::vector<std::string>& matches, std::string& why) {
    sd_journal_flush_matches(journal);
    for (const auto& match : matches) {
        if (const int result = sd_journal_add_match(journal, match.data(), match.size()); result < 0) {
            sd_journal_flush_matches(journal);
            why = "the match \"" + match + "\" is not FIELD=value: " + describe(result);
            return std::nullopt;
        }
    }
    int result = sd_journal_seek_head(journal);
    if (result >= 0)
        result = sd_journal_next(journal);
    sd_journal_flush_matches(journal);
    if (result < 0) {
        why = describe(result);
        return std::nullopt;
    }
    return result > 0;
}

SystemJournal::Change SystemJournal::process(std::string& why) {
    const int result = sd_journal_process(journal);
    if (result < 0) {
        why = describe(result);
        return Change::Failed;
    }
    return result == SD_JOURNAL_NOP ? Change::None : Change::Some;
}

} // namespace platform

#pragma once

#include "platform/journal/SystemJournal.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QSocketNotifier;

// Waits, bounded, for gnome-shell's start-up to end. GUI thread only.
//
// A dialog gnome-shell opens while it is still starting has no keyboard: the
// modal grab the overview takes at the end of the start-up animation sits on
// top of it. Programs started with the session come up in that time, so a
// question put at launch waits here first. The one outward sign that the
// start-up has ended is the shell's "GNOME Shell started" journal entry; a
// shell that has run for the patience is taken to be past it.
class GnomeShellStartup : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kPatience{30000};
    // The MESSAGE_ID of the shell's entry at the end of its start-up.
    static constexpr const char* kStartedMessageId = "f3ea493c22934e26811cd62abe8e203a";

    // journalFolder: the journal files the shell's entries are read from;
    // empty: every journal file of this machine it may read.
    explicit GnomeShellStartup(QString journalFolder = {}, std::chrono::milliseconds patience = kPatience,
                               QObject* parent = nullptr);
    ~GnomeShellStartup() override;

    // Calls `then` once, always from the event loop (never before this returns):
    // on the next turn when the process is no gnome-shell, has run for the
    // patience, has already logged that its start-up ended, or gives no sign that
    // can be read; otherwise once its journal says its start-up has ended, or
    // once it has run for the patience. A new call, or cancel(), drops the one
    // before; so does destroying this object.
    void whenStarted(pid_t shell, std::function<void()> then);
    void cancel();

private:
    std::optional<platform::SystemJournal> openJournal(std::string& why) const;
    void wait(std::chrono::milliseconds age);
    void journalChanged();
    void finishSoon();
    void finish();

    QString journalFolder;
    std::chrono::milliseconds patience;
    std::function<void()> then;
    std::uint64_t round = 0;
    std::optional<platform::SystemJournal> journal;
    std::vector<std::string> startedMatches;
    QSocketNotifier* notifier = nullptr;
    QTimer deadline;
};

#include "capture/GnomeShellStartup.h"

#include "platform/SystemLog.h"
#include "platform/TextFile.h"

#include <QSocketNotifier>

#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <sstream>
#include <utility>

namespace {

using platform::SystemJournal;

std::string proc(pid_t pid, const char* file) {
    std::string text;
    platform::readWholeFile("/proc/" + std::to_string(pid) + "/" + file, text);
    return text;
}

// How long the process has run, when it is a gnome-shell; none for any other
// process, or when its start cannot be read.
std::optional<std::chrono::milliseconds> gnomeShellAge(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    if (proc(pid, "comm") != "gnome-shell\n")
        return std::nullopt;
    // The name may hold spaces and parentheses: the fields start after its last ')'.
    const std::string stat = proc(pid, "stat");
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos)
        return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    // Field 22, starttime, is the 20th after the name (state is field 3).
    std::string field;
    for (int i = 0; i < 20 && fields >> field; ++i) {
    }
    unsigned long long startTicks = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), startTicks);
    const long ticksPerSecond = sysconf(_SC_CLK_TCK);
    timespec now{};
    if (!fields || error != std::errc() || end != field.data() + field.size() || ticksPerSecond <= 0 ||
        clock_gettime(CLOCK_BOOTTIME, &now) != 0)
        return std::nullopt;
    const auto started =
        std::chrono::milliseconds(startTicks * 1000 / static_cast<unsigned long>(ticksPerSecond));
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec));
    return since > started ? since - started : std::chrono::milliseconds(0);
}

std::string seconds(std::chrono::milliseconds span) {
    if (span.count() % 1000 == 0)
        return std::to_string(span.count() / 1000) + " s";
    return std::to_string(span.count()) + " ms";
}

void cannotRead(const std::string& why) {
    platform::systemLog("Screenshots: gnome-shell's start-up cannot be read from the journal (" + why +
                        "); the question is put now");
}

} // namespace

GnomeShellStartup::GnomeShellStartup(QString journalFolder, std::chrono::milliseconds patience,
                                     QObject* parent)
    : QObject(parent), journalFolder(std::move(journalFolder)), patience(patience) {
    deadline.setSingleShot(true);
    // A coarse timer may end the wait up to 5% early.
    deadline.setTimerType(Qt::PreciseTimer);
    connect(&deadline, &QTimer::timeout, this, [this] {
        platform::systemLog("Screenshots: gnome-shell has run for " + seconds(this->patience) +
                            " and its journal does not say its start-up has ended; the question is put now");
        finish();
    });
}

GnomeShellStartup::~GnomeShellStartup() {
    cancel();
}

void GnomeShellStartup::whenStarted(pid_t shell, std::function<void()> callback) {
    cancel();
    then = std::move(callback);
    // Another shell, or a stand-in for it, or one whose start-up is long over
    // (the client started by hand): nothing to wait for.
    const auto age = gnomeShellAge(shell);
    if (!age || *age >= patience) {
        finishSoon();
        return;
    }
    std::string why;
    const auto boot = SystemJournal::bootId(why);
    if (!boot) {
        cannotRead("no boot id: " + why);
        finishSoon();
        return;
    }
    journal = openJournal(why);
    if (!journal) {
        cannotRead(why);
        finishSoon();
        return;
    }
    // A pid is only the shell's within this boot.
    const std::vector<std::string> ofShell{"_BOOT_ID=" + *boot, "_PID=" + std::to_string(shell)};
    startedMatches = ofShell;
    startedMatches.push_back(std::string("MESSAGE_ID=") + kStartedMessageId);
    const auto started = journal->holds(startedMatches, why);
    const auto logged = started && !*started ? journal->holds(ofShell, why) : started;
    if (!logged) {
        cannotRead(why);
        finishSoon();
        return;
    }
    if (*started) {
        finishSoon();
        return;
    }
    if (!*logged) {
        platform::systemLog(
            "Screenshots: the journal holds nothing of gnome-shell (pid " + std::to_string(shell) +
            ") in this boot, so the end of its start-up cannot be seen there; the question is "
            "put now");
        finishSoon();
        return;
    }
    wait(*age);
}

std::optional<SystemJournal> GnomeShellStartup::openJournal(std::string& why) const {
    if (journalFolder.isEmpty())
        return SystemJournal::openLocal(why);
    return SystemJournal::openFolder(journalFolder.toStdString(), why);
}

void GnomeShellStartup::wait(std::chrono::milliseconds age) {
    if (journal->fd() < 0) {
        platform::systemLog(
            "Screenshots: the journal cannot be watched for the end of gnome-shell's start-up (" +
            std::string(std::strerror(-journal->fd())) + "); the question is put now");
        finishSoon();
        return;
    }
    platform::systemLog("Screenshots: gnome-shell is still starting; the question waits for its start-up to "
                        "end (at most " +
                        seconds(patience) + " after the shell started), so that its dialog has the keyboard");
    notifier = new QSocketNotifier(journal->fd(), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, &GnomeShellStartup::journalChanged);
    deadline.start(patience - age);
}

void GnomeShellStartup::journalChanged() {
    std::string why;
    switch (journal->process(why)) {
    case SystemJournal::Change::None:
        return;
    case SystemJournal::Change::Failed:
        cannotRead(why);
        finish();
        return;
    case SystemJournal::Change::Some:
        break;
    }
    const auto started = journal->holds(startedMatches, why);
    if (!started) {
        cannotRead(why);
        finish();
        return;
    }
    if (*started) {
        platform::systemLog("Screenshots: gnome-shell's start-up has ended; the question is put now");
        finish();
    }
}

void GnomeShellStartup::finishSoon() {
    QMetaObject::invokeMethod(
        this,
        [this, mine = round] {
            if (mine == round)
                finish();
        },
        Qt::QueuedConnection);
}

void GnomeShellStartup::finish() {
    auto callback = std::exchange(then, {});
    cancel();
    // Last: the caller may start another wait, or destroy this object.
    if (callback)
        callback();
}

void GnomeShellStartup::cancel() {
    ++round;
    then = {};
    deadline.stop();
    if (notifier) {
        // It may be the sender of the call on its way.
        notifier->setEnabled(false);
        notifier->deleteLater();
        notifier = nullptr;
    }
    journal.reset();
    startedMatches.clear();
}

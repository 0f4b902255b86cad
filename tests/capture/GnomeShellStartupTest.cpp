// Waiting for gnome-shell's start-up to end before its dialog is used: a real
// process named gnome-shell, and journals written by systemd-journal-remote
// from journal export text, read while it writes them.
#include "tests/common/ChildProcess.h"
#include "tests/common/LogCapture.h"
#include "tests/common/TestEnv.h"
#include "tests/common/gnome/JournalWriter.h"
#include "tests/common/x11/EventWait.h"

#include "capture/GnomeShellStartup.h"
#include "platform/journal/SystemJournal.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <unistd.h>

#include <filesystem>
#include <optional>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::SystemJournal;

const std::string kOtherBoot = "0123456789abcdef0123456789abcdef";
const std::string kCannotRead = "Screenshots: gnome-shell's start-up cannot be read from the journal (";
const std::string kWaiting = "Screenshots: gnome-shell is still starting;";
const std::string kEnded = "Screenshots: gnome-shell's start-up has ended; the question is put now";

std::string startedEntry(const std::string& boot, pid_t pid) {
    return JournalWriter::entry(pid, "GNOME Shell started at Tue Jun 04 2024 09:12:31 GMT+0200 (CEST)",
                                GnomeShellStartup::kStartedMessageId, boot);
}

// A process whose name is gnome-shell: a copy of sleep(1) under that name.
class FakeShell {
public:
    FakeShell() {
        const std::string path = bin.path() + "/gnome-shell";
        std::filesystem::copy_file("/bin/sleep", path);
        before = Clock::now();
        child.emplace(std::vector<std::string>{path, "1000"});
        after = Clock::now();
        // The vfork'd parent may run on before exec has renamed the child.
        const std::string comm = "/proc/" + std::to_string(child->processId()) + "/comm";
        named = waitUntil([&] { return readBytes(comm) == "gnome-shell\n"; });
    }
    // Its pid once it runs under that name; -1 when it did not.
    pid_t pid() const { return named ? child->processId() : -1; }
    // Bounds on how long it has run: it started while it was being spawned.
    Clock::duration ranAtLeast() const { return Clock::now() - after; }
    Clock::duration ranAtMost() const { return Clock::now() - before; }

private:
    TempDir bin;
    std::optional<ChildProcess> child;
    Clock::time_point before, after;
    bool named = false;
};

// True once the journal files in the folder hold an entry with those fields;
// the test's events are handled meanwhile.
bool readable(const std::string& folder, const std::vector<std::string>& matches) {
    return waitFor(
        [&] {
            std::string why;
            auto journal = SystemJournal::openFolder(folder, why);
            return journal && journal->holds(matches, why).value_or(false);
        },
        10s, 20ms);
}

std::vector<std::string> screenshotLines(const LogCapture& log) {
    std::vector<std::string> lines;
    for (const auto& text : log.texts())
        if (text.starts_with("Screenshots: "))
            lines.push_back(text);
    return lines;
}

enum class Process { Other, Ended, Shell, OldShell };
enum class Journal { None, Started, OthersOnly };

struct AtOnceCase {
    const char* name;
    Process process;
    Journal journal;
    // The one line logged, from its start; none: nothing.
    std::string line;
};

void PrintTo(const AtOnceCase& row, std::ostream* out) {
    *out << row.name;
}

class AtOnce : public ::testing::TestWithParam<AtOnceCase> {};

// Each case but the journal's own comes with no journal at all, which would say
// so in a line: what is logged shows how far the decision went.
TEST_P(AtOnce, CallsOnTheNextTurnWithItsLine) {
    const AtOnceCase& row = GetParam();
    TempDir folder;
    std::string journalFolder = folder.path() + "/missing";
    std::optional<FakeShell> shell;
    std::optional<ChildProcess> other;
    pid_t pid = -1;
    auto patience = std::chrono::milliseconds(10s);
    switch (row.process) {
    case Process::Other:
        other.emplace(std::vector<std::string>{"sleep", "1000"});
        pid = other->processId();
        break;
    case Process::Ended: {
        ChildProcess gone({"true"});
        pid = gone.processId();
        ASSERT_EQ(gone.end(0), 0);
        break;
    }
    case Process::Shell:
    case Process::OldShell:
        shell.emplace();
        pid = shell->pid();
        break;
    }
    ASSERT_GT(pid, 0);
    if (row.process == Process::OldShell) {
        // The shell's age is what the case is about: it has run past the patience.
        patience = 100ms;
        ASSERT_TRUE(waitUntil([&] { return shell->ranAtLeast() > patience + 50ms; }));
    }
    if (row.journal != Journal::None) {
        journalFolder = folder.path();
        JournalWriter writer(journalFolder + "/x.journal");
        const std::string boot = JournalWriter::thisBoot();
        if (row.journal == Journal::Started) {
            ASSERT_TRUE(
                writer.write(JournalWriter::entry(pid, "Running GNOME Shell as a Wayland display server")));
            ASSERT_TRUE(writer.write(startedEntry(boot, pid)));
        } else {
            // Its pid in another boot, and another process's start-up in this one.
            ASSERT_TRUE(writer.write(startedEntry(kOtherBoot, pid)));
            ASSERT_TRUE(writer.write(startedEntry(boot, 1)));
        }
        ASSERT_TRUE(writer.finish());
    }

    LogCapture log;
    GnomeShellStartup startup(QString::fromStdString(journalFolder), patience);
    int calls = 0;
    startup.whenStarted(pid, [&] { ++calls; });
    EXPECT_EQ(calls, 0) << "called before whenStarted returned";
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 1);

    const auto lines = screenshotLines(log);
    if (row.line.empty()) {
        EXPECT_TRUE(lines.empty()) << lines.front();
    } else {
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines.front().starts_with(row.line)) << lines.front();
        EXPECT_TRUE(lines.front().ends_with("; the question is put now")) << lines.front();
    }
}

INSTANTIATE_TEST_SUITE_P(
    GnomeShellStartup, AtOnce,
    ::testing::Values(AtOnceCase{"AnotherProgram", Process::Other, Journal::None, {}},
                      AtOnceCase{"AProcessThatHasEnded", Process::Ended, Journal::None, {}},
                      AtOnceCase{"AShellPastItsPatience", Process::OldShell, Journal::None, {}},
                      AtOnceCase{"NoJournal", Process::Shell, Journal::None,
                                 kCannotRead + "No such file or directory)"},
                      AtOnceCase{"StartedAlready", Process::Shell, Journal::Started, {}},
                      AtOnceCase{"NothingOfTheShellInThisBoot", Process::Shell, Journal::OthersOnly,
                                 "Screenshots: the journal holds nothing of gnome-shell (pid "}),
    [](const ::testing::TestParamInfo<AtOnceCase>& info) { return std::string(info.param.name); });

class GnomeShellStartupWaits : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(shell.pid(), 0);
        ASSERT_TRUE(writer.write(
            JournalWriter::entry(shell.pid(), "Running GNOME Shell as a Wayland display server")));
        ASSERT_TRUE(readable(folder.path(), {"_PID=" + std::to_string(shell.pid())}));
    }
    QString journalFolder() const { return QString::fromStdString(folder.path()); }

    const std::string boot = JournalWriter::thisBoot();
    TempDir folder;
    FakeShell shell;
    JournalWriter writer{folder.path() + "/x.journal"};
    LogCapture log;
};

TEST_F(GnomeShellStartupWaits, UntilTheShellSaysItHasStarted) {
    constexpr auto patience = 8s;
    GnomeShellStartup startup(journalFolder(), patience);
    int calls = 0;
    startup.whenStarted(shell.pid(), [&] { ++calls; });
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(log.mentionCount(kWaiting), 1);

    // Another process's start-up, written while it waits, is not the shell's.
    ASSERT_TRUE(writer.write(startedEntry(boot, 1)));
    ASSERT_TRUE(readable(folder.path(), {"_PID=1"}));
    QCoreApplication::processEvents();
    EXPECT_EQ(calls, 0);

    ASSERT_TRUE(writer.write(startedEntry(boot, shell.pid())));
    ASSERT_TRUE(waitFor([&] { return calls > 0; }, patience, 5ms));
    EXPECT_LT(shell.ranAtMost(), patience);
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(log.count(kEnded), 1);
}

// Also: a new call drops the one before, and cancel() the one on its way.
TEST_F(GnomeShellStartupWaits, UntilThePatienceEnds) {
    constexpr auto patience = 2s;
    GnomeShellStartup cancelled(journalFolder(), patience), replaced(journalFolder(), patience);
    int cancelledCalls = 0, firstCalls = 0, secondCalls = 0;
    cancelled.whenStarted(shell.pid(), [&] { ++cancelledCalls; });
    cancelled.cancel();
    replaced.whenStarted(shell.pid(), [&] { ++firstCalls; });
    replaced.whenStarted(shell.pid(), [&] { ++secondCalls; });

    ASSERT_TRUE(waitFor([&] { return secondCalls > 0; }, patience + 5s, 5ms));
    // Its start is read in clock ticks (10 ms), which may make it look older by up to a tick.
    EXPECT_GE(shell.ranAtMost(), patience - 20ms);
    EXPECT_EQ(log.count("Screenshots: gnome-shell has run for 2 s and its journal does not say its start-up "
                        "has ended; the question is put now"),
              1);

    // What the journal says later changes nothing.
    ASSERT_TRUE(writer.write(startedEntry(boot, shell.pid())));
    ASSERT_TRUE(readable(folder.path(), {std::string("MESSAGE_ID=") + GnomeShellStartup::kStartedMessageId,
                                         "_PID=" + std::to_string(shell.pid())}));
    QCoreApplication::processEvents();
    EXPECT_EQ(secondCalls, 1);
    EXPECT_EQ(firstCalls, 0);
    EXPECT_EQ(cancelledCalls, 0);
    EXPECT_EQ(log.count(kEnded), 0);
}

// Where journald does not split the journal per user (kept in memory only, or SplitMode=none), the shell's
// lines are in system.journal, which root and the systemd-journal group may read. The client's own wait
// (no folder given) reads it: run with this machine's journal taken from a folder, in a namespace of its
// own where it is root.
TEST(GnomeShellStartupInTheSystemJournal, TheShellsStartLineThereEndsTheWait) {
    std::string machine = readBytes("/etc/machine-id");
    machine = machine.substr(0, machine.find('\n'));
    if (machine.size() != 32)
        GTEST_SKIP() << "this machine has no machine id";
    FakeShell shell;
    ASSERT_GT(shell.pid(), 0);
    const std::string pid = std::to_string(shell.pid());
    TempDir folder;
    const std::string journal = folder.path() + "/" + machine;
    ASSERT_TRUE(std::filesystem::create_directory(journal));
    JournalWriter writer(journal + "/system.journal");
    ASSERT_TRUE(
        writer.write(JournalWriter::entry(shell.pid(), "Running GNOME Shell as a Wayland display server")));
    ASSERT_TRUE(readable(journal, {"_PID=" + pid}));

    ChildProcess probe({"unshare", "--user", "--map-root-user", "--mount", MOXTREL_JOURNAL_PROBE,
                        folder.path(), pid, "60000"},
                       {}, ChildProcess::Output::Lines);
    std::vector<std::string> lines;
    const auto until = [&](const std::string& fragment) {
        const auto deadline = Clock::now() + 20s;
        while (const auto line = probe.nextLine(deadline)) {
            lines.push_back(*line);
            if (line->starts_with("unshare:"))
                return false;
            if (line->find(fragment) != std::string::npos)
                return true;
        }
        return false;
    };
    if (!until(kWaiting) && !lines.empty() && lines.back().starts_with("unshare:"))
        GTEST_SKIP() << "no user namespace here: " << lines.back();
    ASSERT_FALSE(lines.empty()) << "the probe said nothing";
    ASSERT_NE(lines.back().find(kWaiting), std::string::npos) << ::testing::PrintToString(lines);

    ASSERT_TRUE(writer.write(startedEntry(JournalWriter::thisBoot(), shell.pid())));
    ASSERT_TRUE(until(kEnded)) << ::testing::PrintToString(lines);
    ASSERT_TRUE(until("called")) << ::testing::PrintToString(lines);
    EXPECT_EQ(probe.end(0), 0);
}

} // namespace

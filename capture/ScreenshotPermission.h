#pragma once

#include "capture/GnomeShellStartup.h"
#include "capture/ScreenGrabber.h"

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QDBusError;
class QDBusMessage;
class QDBusPendingCall;

// Whether a screenshot request may go to the desktop portal now, and what its
// answer will mean. GUI thread only.
//
// GNOME's portal gives the screen to a program outside a sandbox only once the
// worker has allowed it in gnome-shell's dialog, and keeps that answer in its
// permission store (app id ""). The portal's own call to that dialog gives up
// after 25 s, and an answer given later is lost. So where the store holds no
// answer, the question is put here, through gnome-shell's own dialog
// (org.gnome.Shell.Portal's AccessDialog) with no time limit, and the answer
// stored as the portal would; only then may the request go. While another
// access dialog is up, the question is put again until it can be. A dialog
// that gnome-shell opens while it is still starting has no keyboard, so the
// question first waits for the shell's start-up to end (GnomeShellStartup).
// Elsewhere the portal reads no store and the request may always go.
//
// On GNOME the answer comes later, from the event loop, as `decided` (elsewhere
// at once, from check()); meanwhile what the worker sees of screenshots changes
// through `accessChanged`. One check is out
// at a time: a new one, or drop(), ends the one before, whose answers are then
// dropped.
class ScreenshotPermission : public QObject {
    Q_OBJECT
public:
    // The question, as gnome-shell's dialog shows it. The answer holds for every unsandboxed program.
    static constexpr const char* kQuestionTitle = "Allow Applications to Take Screenshots?";
    static constexpr const char* kQuestionSubtitle =
        "Moxtrel takes a screenshot of the whole screen every ten minutes or so while you work.";
    static constexpr const char* kQuestionBody =
        "Your answer holds for every program on this computer that runs outside a sandbox, not only for "
        "Moxtrel. Moxtrel's README (On Linux) says how to change it later.";

    enum class Verdict {
        // The portal gives the screen without a question.
        Go,
        // A "no" is stored, which GNOME's portal keeps to: a Response other than 0 is the worker's refusal.
        GoStoredNo,
        // The portal may put its own question (only an answer within its 25 s counts): its Deny comes
        // back as a Response other than 0.
        GoPortalAsks,
        // The worker denied, and nothing was stored: no request goes.
        Refused,
        // The question ended without an answer kept (`reason` says how): no request goes.
        Ended,
    };
    struct Outcome {
        Verdict verdict = Verdict::Go;
        std::string reason;
    };

    // A new request object's path whose token starts with `name`; the caller numbers them with
    // its own requests, so that no two are alike.
    using Handles = std::function<QString(const QString& name)>;

    // gnome: the desktop is GNOME, whose portal reads the store; retry: how often the question is put
    // again while another access dialog is up; journal: where gnome-shell's journal is read (empty: every
    // local journal file the process may read).
    ScreenshotPermission(const QDBusConnection& bus, bool gnome, std::chrono::milliseconds retry,
                         Handles handles, const QString& journal = {});
    ~ScreenshotPermission() override;

    // On GNOME looks in the permission store, and asks where its portal would; then `decided`.
    void check();
    // The check on its way is over: nothing more comes of it.
    void drop();

    // An error that says nothing on the bus answers the call: no such name, object, interface or method.
    static bool unreachable(const QDBusError& error);

signals:
    void accessChanged(ScreenGrabber::Access access);
    void decided(const ScreenshotPermission::Outcome& outcome);

private:
    // What the permission store holds for unsandboxed programs.
    enum class Stored { Yes, No, Nothing, Other, NoStore };
    struct Look;

    static Stored storedIn(const QDBusMessage& lookup);
    void lookUp();
    void looked(Stored stored);
    void lookForShell();
    void ask();
    void answered(const QDBusMessage& reply);
    void store(bool allowed);
    void decide(Verdict verdict, std::string reason = {});
    // Calls on the look on its way, dropped when it has ended meanwhile.
    void whenAnswered(const QDBusPendingCall& call, std::function<void(const QDBusMessage&)> then);

    QDBusConnection bus;
    bool gnome;
    Handles handles;
    QTimer retry;
    GnomeShellStartup shellStartup;
    std::unique_ptr<Look> look;
    std::uint64_t looks = 0;
    bool shellMissingTold = false;
};

#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// A scripted desktop portal on a private bus, inside the test process, as a
// GNOME desktop has it: org.freedesktop.portal.Screenshot (each call answered
// with its request's handle; the Response on that Request object comes when
// the test says, or at once as answerAtOnce says), the Request objects'
// Close (after which, as on the real portal, no Response comes), the
// Screenshot version property (its reply held while the test says), the
// permission store's Lookup and SetPermission
// (org.freedesktop.impl.portal.PermissionStore) as the test sets it, and,
// once offerShell says so, gnome-shell's access dialog (org.gnome.Shell.Portal's
// AccessDialog), each call answered when the test says. Everything it is
// asked is counted.
class StandInPortal {
public:
    // What the permission store holds for unsandboxed programs (app id "").
    enum class Store {
        Absent,  // no store on the bus
        Nothing, // the store answers "not found"
        Yes,
        No,
        Ask, // "ask": a portal asks every time
    };
    struct Request {
        QString handle;
        bool closed = false;
        bool answered = false;
    };
    // One AccessDialog call as the dialog would show it.
    struct Question {
        QString handle, appId, parentWindow, title, subtitle, body;
        QVariantMap options;
        bool answered = false;
    };
    // A Response: its code and the image file it names (none: no uri).
    struct Answer {
        std::uint32_t code = 0;
        QString file;
    };

    explicit StandInPortal(const std::string& busAddress, Store store = Store::Absent);
    ~StandInPortal();
    StandInPortal(const StandInPortal&) = delete;
    StandInPortal& operator=(const StandInPortal&) = delete;

    // The names are owned and the objects registered.
    bool ok() const { return ready; }
    void setStore(Store store);
    Store stored() const;
    // SetPermission answers with an error from now on.
    void failStoring(bool fail);
    // Owns org.gnome.Shell.Portal (its AccessDialog) or gives it up.
    bool offerShell(bool offered);

    std::vector<Request> requests() const;
    std::vector<Question> questions() const;
    // What it was asked so far; mostOutstanding: the most requests out (neither
    // answered nor closed) at one time; mostAtOnce: the most requests and open
    // questions together.
    struct Counts {
        int lookups = 0, stores = 0, closes = 0, versionAsks = 0, mostOutstanding = 0, mostAtOnce = 0;
    };
    Counts counts() const;

    // Sends request `index` its Response; false when it was closed or answered already.
    bool answer(std::size_t index, const Answer& answer);
    // Answers each request as it comes, by its index; empty: the test answers.
    void answerAtOnce(std::function<Answer(std::size_t index)> script);
    // Replies to question `index` with the dialog's response (0 allow, 1 deny), or with an error;
    // false when it was answered already. The real dialog stores nothing: the caller does.
    bool answerQuestion(std::size_t index, std::uint32_t response);
    bool failQuestion(std::size_t index, const QString& errorName, const QString& message);

    // The version property's replies wait for releaseVersion.
    void holdVersion();
    void releaseVersion();

private:
    class Objects;
    friend class Objects;
    bool handle(const QDBusMessage& message);
    void screenshot(const QDBusMessage& message);
    void lookup(const QDBusMessage& message);
    void setPermission(const QDBusMessage& message);
    void accessDialog(const QDBusMessage& message);
    void countAtOnce();
    // The call of an open question, which is then answered; none when there is none.
    std::optional<QDBusMessage> takeQuestion(std::size_t index);
    bool respond(std::size_t index, const Answer& answer, std::unique_lock<std::mutex>& lock);

    QString connectionName;
    QDBusConnection bus;
    std::unique_ptr<Objects> portalObjects, storeObject;
    bool ready = false;

    mutable std::mutex mutex;
    Store store;
    std::vector<Request> made;
    Counts asked;
    int outstanding = 0;
    bool storeFails = false;
    bool shell = false;
    std::vector<Question> put;
    std::vector<QDBusMessage> dialogs;
    int openQuestions = 0;
    std::function<Answer(std::size_t)> script;
    bool holding = false;
    std::vector<QDBusMessage> heldVersions;
};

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
// Screenshot version property (its reply held while the test says), and the
// permission store's Lookup (org.freedesktop.impl.portal.PermissionStore) as
// the test sets it. Everything it is asked is counted.
class StandInPortal {
public:
    // What the permission store holds for unsandboxed programs (app id "").
    enum class Store {
        Absent,  // no store on the bus
        Nothing, // the store answers "not found"
        Yes,
        No,
    };
    struct Request {
        QString handle;
        bool closed = false;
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

    std::vector<Request> requests() const;
    // What it was asked so far; mostOutstanding: the most requests out (neither
    // answered nor closed) at one time.
    struct Counts {
        int lookups = 0, closes = 0, versionAsks = 0, mostOutstanding = 0;
    };
    Counts counts() const;

    // Sends request `index` its Response; false when it was closed or answered already.
    bool answer(std::size_t index, const Answer& answer);
    // Answers each request as it comes, by its index; empty: the test answers.
    void answerAtOnce(std::function<Answer(std::size_t index)> script);

    // The version property's replies wait for releaseVersion.
    void holdVersion();
    void releaseVersion();

private:
    class Objects;
    friend class Objects;
    bool handle(const QDBusMessage& message);
    void screenshot(const QDBusMessage& message);
    void lookup(const QDBusMessage& message);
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
    std::function<Answer(std::size_t)> script;
    bool holding = false;
    std::vector<QDBusMessage> heldVersions;
};

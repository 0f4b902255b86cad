/*
 * Answers the portal, permission-store and access-dialog calls that arrive on a private bus
 * connection, sending each message through Objects::handleMessage into handle, which picks a
 * handler by path, interface and member. All the state the test can see sits behind one mutex: the
 * store value, requests, questions, held Get calls and counters. Handlers take the mutex to change
 * that state, and every bus.send in this file happens with it released. Screenshot calls get their
 * handle reply at once and their Response signal later, from answer or from the script set by
 * answerAtOnce. AccessDialog calls stay unanswered until answerQuestion, failQuestion or the
 * destructor replies to them.
 */
#include "tests/capture/StandInPortal.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QStringList>
#include <QUrl>

#include <atomic>

namespace {

// These names are shared by the matching in handle and by the registrations in the constructor,
// setStore and offerShell.
const QString kPortal = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenshot = QStringLiteral("org.freedesktop.portal.Screenshot");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kStore = QStringLiteral("org.freedesktop.impl.portal.PermissionStore");
const QString kStorePath = QStringLiteral("/org/freedesktop/impl/portal/PermissionStore");
const QString kShell = QStringLiteral("org.gnome.Shell.Portal");
const QString kAccess = QStringLiteral("org.freedesktop.impl.portal.Access");

// Numbers the connections so that each instance in the process gets its own connection name, and
// disconnectFromBus in one destructor cannot drop another instance's connection.
std::atomic<int> g_connections{0};

} // namespace

// The bus's calls, whichever thread QtDBus hands them over on.
class StandInPortal::Objects : public QDBusVirtualObject {
public:
    // Holds a reference to the portal that owns it through a unique_ptr, so the portal always
    // outlives it.
    explicit Objects(StandInPortal& portal) : portal(portal) {}
    // No introspection data is offered; handle matches messages by path, interface and member
    // alone.
    QString introspect(const QString&) const override { return {}; }
    // Passes on handle's result, which is false for any message that handle does not recognise.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        return portal.handle(message);
    }

private:
    StandInPortal& portal;
};

// store starts as Absent so that setStore(initial) below sees a change and claims the store's name
// whenever initial is anything else.
StandInPortal::StandInPortal(const std::string& busAddress, Store initial)
    : connectionName(QStringLiteral("moxtrel-stand-in-portal-%1").arg(++g_connections)),
      bus(QDBusConnection::connectToBus(QString::fromStdString(busAddress), connectionName)),
      portalObjects(std::make_unique<Objects>(*this)), storeObject(std::make_unique<Objects>(*this)),
      store(Store::Absent) {
    // The && short-circuits, so a failed step skips the later ones and leaves ready false. SubPath
    // lets the portal object also receive calls on paths below it, which is where screenshot's
    // request handles live, so their Close reaches handle.
    ready = bus.isConnected() && bus.registerService(kPortal) &&
            bus.registerVirtualObject(kPortalPath, portalObjects.get(), QDBusConnection::SubPath) &&
            bus.registerVirtualObject(kStorePath, storeObject.get());
    setStore(initial);
}

StandInPortal::~StandInPortal() {
    // Held Get calls get their replies before the connection goes away.
    releaseVersion();
    // Questions never answered end with an error, as when gnome-shell leaves.
    for (std::size_t i = 0; i < dialogs.size(); ++i)
        failQuestion(i, QStringLiteral("org.freedesktop.DBus.Error.NoReply"), QStringLiteral("gone"));
    // Removes the portal object together with the subpaths it served.
    bus.unregisterObject(kPortalPath, QDBusConnection::UnregisterTree);
    bus.unregisterObject(kStorePath);
    // Drops only this instance's named connection.
    QDBusConnection::disconnectFromBus(connectionName);
}

// The bus is touched only on a change to or from Absent, so the store name is claimed once and
// given up once. Moves among Nothing, Yes, No and Ask only change what lookup answers. A failed
// claim clears ready, and a later success does not set it again.
void StandInPortal::setStore(Store now) {
    Store before;
    {
        std::lock_guard lock(mutex);
        before = store;
        store = now;
    }
    if (before == Store::Absent && now != Store::Absent)
        ready = bus.registerService(kStore) && ready;
    else if (before != Store::Absent && now == Store::Absent)
        bus.unregisterService(kStore);
}

StandInPortal::Store StandInPortal::stored() const {
    std::lock_guard lock(mutex);
    return store;
}

void StandInPortal::failStoring(bool fail) {
    std::lock_guard lock(mutex);
    storeFails = fail;
}

// Returns true without touching the bus when nothing changes; otherwise it returns the result of
// claiming or giving up the name.
bool StandInPortal::offerShell(bool offered) {
    {
        std::lock_guard lock(mutex);
        if (shell == offered)
            return true;
        shell = offered;
    }
    return offered ? bus.registerService(kShell) : bus.unregisterService(kShell);
}

// Runs on whichever thread QtDBus delivers on, so each branch touches shared state only under the
// mutex.
bool StandInPortal::handle(const QDBusMessage& message) {
    const QString path = message.path();
    // AccessDialog is matched on the portal path and interface; which bus name the call was sent
    // to is not checked.
    if (path == kPortalPath && message.interface() == kAccess && message.member() == "AccessDialog") {
        accessDialog(message);
        return true;
    }
    // Store calls are matched by path and member only; their interface is not checked.
    if (path == kStorePath && message.member() == "SetPermission") {
        setPermission(message);
        return true;
    }
    if (path == kPortalPath && message.interface() == kScreenshot && message.member() == "Screenshot") {
        screenshot(message);
        return true;
    }
    if (path == kPortalPath && message.interface() == "org.freedesktop.DBus.Properties" &&
        message.member() == "Get") {
        // The call is counted even when held, so versionAsks includes calls that are still
        // waiting.
        std::unique_lock lock(mutex);
        ++asked.versionAsks;
        // The call stays unanswered here; releaseVersion sends its reply later.
        if (holding) {
            heldVersions.push_back(message);
            return true;
        }
        lock.unlock();
        bus.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u)))));
        return true;
    }
    if (path == kStorePath && message.member() == "Lookup") {
        lookup(message);
        return true;
    }
    // Close is matched on any path, so a path that matches no request is still counted and replied
    // to.
    if (message.interface() == kRequest && message.member() == "Close") {
        {
            std::lock_guard lock(mutex);
            ++asked.closes;
            // Closing an unanswered request lowers outstanding. An answered one was already
            // subtracted by respond, so it is not subtracted twice. Setting closed stops respond
            // from ever sending that request a Response.
            for (Request& request : made)
                if (request.handle == path && !request.closed) {
                    request.closed = true;
                    if (!request.answered)
                        --outstanding;
                }
        }
        bus.send(message.createReply());
        return true;
    }
    return false;
}

void StandInPortal::screenshot(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // Without an options argument the token is empty and the handle ends in a slash.
    const QVariantMap options =
        arguments.size() > 1 ? qdbus_cast<QVariantMap>(arguments.at(1)) : QVariantMap();
    // The handle the portal gives: the caller's unique name and its token.
    QString sender = message.service().mid(1);
    // For example, a caller named :1.42 with token t7 gets
    // /org/freedesktop/portal/desktop/request/1_42/t7.
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString handle =
        QStringLiteral("%1/request/%2/%3")
            .arg(kPortalPath, sender, options.value(QStringLiteral("handle_token")).toString());
    std::unique_lock lock(mutex);
    made.push_back(Request{handle});
    // outstanding counts requests that are neither answered nor closed; the maximum is taken under
    // the same lock as the increment.
    asked.mostOutstanding = std::max(asked.mostOutstanding, ++outstanding);
    countAtOnce();
    // The request's position in made is the index that answer and the script use to name it.
    const std::size_t index = made.size() - 1;
    // The script is copied under the lock, so a later answerAtOnce does not affect this call. It
    // then runs unlocked, so it may call the portal's own locking methods.
    const auto answerNow = script;
    lock.unlock();
    // The handle reply goes out before any Response, so the caller knows the handle before a
    // signal on it arrives.
    bus.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
    if (answerNow) {
        const Answer scripted = answerNow(index);
        lock.lock();
        // respond refuses if a Close arrived for this request between the reply and here.
        respond(index, scripted, lock);
    }
}

void StandInPortal::lookup(const QDBusMessage& message) {
    Store now;
    {
        std::lock_guard lock(mutex);
        ++asked.lookups;
        now = store;
    }
    const QVariantList arguments = message.arguments();
    // Only Lookup("screenshot", "screenshot") is answered from the store; anything else gets
    // NotFound, as Nothing and Absent do.
    const bool ours = arguments.size() == 2 && arguments.at(0).toString() == "screenshot" &&
                      arguments.at(1).toString() == "screenshot";
    if (!ours || now == Store::Nothing || now == Store::Absent) {
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.NotFound"),
                                          QStringLiteral("No entry for screenshot")));
        return;
    }
    // The reply is a permissions map with one entry, keyed by the empty app id that Store
    // describes, followed by a variant holding byte 0 as the data. For example, Ask gives the
    // entry the list ["ask"].
    QDBusArgument permissions;
    permissions.beginMap(QMetaType::fromType<QString>(), QMetaType::fromType<QStringList>());
    permissions.beginMapEntry();
    const QString answer = now == Store::Yes  ? QStringLiteral("yes")
                           : now == Store::No ? QStringLiteral("no")
                                              : QStringLiteral("ask");
    permissions << QString() << QStringList{answer};
    permissions.endMapEntry();
    permissions.endMap();
    QDBusMessage reply = message.createReply();
    reply << QVariant::fromValue(permissions)
          << QVariant::fromValue(QDBusVariant(QVariant::fromValue<uchar>(0)));
    bus.send(reply);
}

// The caller holds the mutex. For example, 2 outstanding requests and 1 open question make 3.
void StandInPortal::countAtOnce() {
    asked.mostAtOnce = std::max(asked.mostAtOnce, outstanding + openQuestions);
}

// As the real store: only the unsandboxed entry of the screenshot table is looked at here.
void StandInPortal::setPermission(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    std::unique_lock lock(mutex);
    ++asked.stores;
    // This check comes before the arguments are read, so failing calls still count as stores but
    // never change store.
    if (storeFails) {
        lock.unlock();
        bus.send(message.createErrorReply(QStringLiteral("org.freedesktop.portal.Error.Failed"),
                                          QStringLiteral("the store cannot write")));
        return;
    }
    // Only a five-argument call for the screenshot table, id screenshot and the empty app id
    // changes store; other calls get a success reply and change nothing.
    if (arguments.size() == 5 && arguments.at(0).toString() == "screenshot" &&
        arguments.at(2).toString() == "screenshot" && arguments.at(3).toString().isEmpty()) {
        const QStringList permissions = arguments.at(4).toStringList();
        const QString first = permissions.isEmpty() ? QString() : permissions.front();
        // Any first entry other than yes or no, an empty list included, becomes Ask.
        store = first == "yes" ? Store::Yes : first == "no" ? Store::No : Store::Ask;
    }
    lock.unlock();
    bus.send(message.createReply());
}

void StandInPortal::accessDialog(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    Question question;
    // A call with another argument count is still recorded, as a Question with empty fields, so
    // indexes into put and dialogs stay in step.
    if (arguments.size() == 7) {
        question.handle = qdbus_cast<QDBusObjectPath>(arguments.at(0)).path();
        question.appId = arguments.at(1).toString();
        question.parentWindow = arguments.at(2).toString();
        question.title = arguments.at(3).toString();
        question.subtitle = arguments.at(4).toString();
        question.body = arguments.at(5).toString();
        question.options = qdbus_cast<QVariantMap>(arguments.at(6));
    }
    std::lock_guard lock(mutex);
    put.push_back(question);
    // put and dialogs are pushed together, so a question's index is the same in both, and the
    // destructor's loop over dialogs reaches each question.
    dialogs.push_back(message);
    ++openQuestions;
    countAtOnce();
}

std::optional<QDBusMessage> StandInPortal::takeQuestion(std::size_t index) {
    std::lock_guard lock(mutex);
    // An unknown or already answered index yields nothing, so each call is replied to at most
    // once. Marking it answered under the lock lets answerQuestion and failQuestion send outside
    // the lock.
    if (index >= put.size() || put[index].answered)
        return std::nullopt;
    put[index].answered = true;
    --openQuestions;
    return dialogs[index];
}

bool StandInPortal::answerQuestion(std::size_t index, std::uint32_t response) {
    const auto call = takeQuestion(index);
    // The reply carries the response code and an empty results map.
    return call && bus.send(call->createReply(
                       QVariantList{QVariant::fromValue(response), QVariant::fromValue(QVariantMap())}));
}

bool StandInPortal::failQuestion(std::size_t index, const QString& errorName, const QString& text) {
    const auto call = takeQuestion(index);
    return call && bus.send(call->createErrorReply(errorName, text));
}

std::vector<StandInPortal::Question> StandInPortal::questions() const {
    std::lock_guard lock(mutex);
    return put;
}

bool StandInPortal::answer(std::size_t index, const Answer& given) {
    std::unique_lock lock(mutex);
    return respond(index, given, lock);
}

// lock must be held on entry. It is released before the send, but on the refusal path it is still
// held when false is returned.
bool StandInPortal::respond(std::size_t index, const Answer& given, std::unique_lock<std::mutex>& lock) {
    if (index >= made.size() || made[index].closed || made[index].answered)
        return false;
    made[index].answered = true;
    --outstanding;
    const QString handle = made[index].handle;
    lock.unlock();
    QVariantMap results;
    if (!given.file.isEmpty())
        results.insert(QStringLiteral("uri"), QUrl::fromLocalFile(given.file).toString());
    // The Response is sent as a signal on the request's handle path, under the Request interface.
    QDBusMessage response = QDBusMessage::createSignal(handle, kRequest, QStringLiteral("Response"));
    response << given.code << results;
    return bus.send(response);
}

void StandInPortal::answerAtOnce(std::function<Answer(std::size_t)> given) {
    std::lock_guard lock(mutex);
    script = std::move(given);
}

void StandInPortal::holdVersion() {
    std::lock_guard lock(mutex);
    holding = true;
}

void StandInPortal::releaseVersion() {
    std::vector<QDBusMessage> waiting;
    {
        std::lock_guard lock(mutex);
        holding = false;
        // The held calls are taken out under the lock and replied to after it is released. Calls
        // that arrive afterwards are answered at once, because holding is now false.
        waiting.swap(heldVersions);
    }
    for (const QDBusMessage& message : waiting)
        bus.send(message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(2u)))));
}

// Returns copies, so the test can read them while the bus thread keeps changing the originals.
std::vector<StandInPortal::Request> StandInPortal::requests() const {
    std::lock_guard lock(mutex);
    return made;
}

StandInPortal::Counts StandInPortal::counts() const {
    std::lock_guard lock(mutex);
    return asked;
}

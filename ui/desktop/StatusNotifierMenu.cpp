#include "ui/desktop/StatusNotifierMenu.h"

#include <QAction>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QMenu>
#include <QSet>

namespace {

// Every property an entry has, at the protocol's default.
QVariantMap defaultProperties() {
    return {
        {QStringLiteral("type"), QStringLiteral("standard")},
        {QStringLiteral("label"), QString()},
        {QStringLiteral("enabled"), true},
        {QStringLiteral("visible"), true},
        {QStringLiteral("icon-name"), QString()},
        {QStringLiteral("icon-data"), QByteArray()},
        {QStringLiteral("shortcut"), QVariant::fromValue(QList<QStringList>())},
        {QStringLiteral("toggle-type"), QString()},
        {QStringLiteral("toggle-state"), -1},
        {QStringLiteral("children-display"), QString()},
        {QStringLiteral("disposition"), QStringLiteral("normal")},
        {QStringLiteral("accessible-desc"), QString()},
    };
}

// The ids of a batch call, each once and no more than a menu could hold: the
// work and the reply stay small whatever array a peer sends.
class BatchIds {
public:
    // True for an id met for the first time while there is room.
    bool take(int id) {
        if (seen.size() >= StatusNotifierMenu::kMostIdsPerCall || seen.contains(id))
            return false;
        seen.insert(id);
        return true;
    }

private:
    QSet<int> seen;
};

} // namespace

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuLayout& layout) {
    out.beginStructure();
    out << layout.id << layout.properties;
    out.beginArray(qMetaTypeId<QDBusVariant>());
    for (const DBusMenuLayout& child : layout.children)
        out << QDBusVariant(QVariant::fromValue(child));
    out.endArray();
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuLayout& layout) {
    in.beginStructure();
    in >> layout.id >> layout.properties;
    layout.children.clear();
    in.beginArray();
    while (!in.atEnd()) {
        QDBusVariant child;
        in >> child;
        layout.children.append(qdbus_cast<DBusMenuLayout>(child.variant()));
    }
    in.endArray();
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuItem& item) {
    out.beginStructure();
    out << item.id << item.properties;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuItem& item) {
    in.beginStructure();
    in >> item.id >> item.properties;
    in.endStructure();
    return in;
}

QDBusArgument& operator<<(QDBusArgument& out, const DBusMenuEvent& event) {
    out.beginStructure();
    out << event.id << event.eventId << event.data << event.timestamp;
    out.endStructure();
    return out;
}

const QDBusArgument& operator>>(const QDBusArgument& in, DBusMenuEvent& event) {
    in.beginStructure();
    in >> event.id >> event.eventId >> event.data >> event.timestamp;
    in.endStructure();
    return in;
}

StatusNotifierMenu::StatusNotifierMenu(QMenu* menu, QObject* parent) : QObject(parent), menu(menu) {
    registerTypes();
}

void StatusNotifierMenu::registerTypes() {
    static const bool once = [] {
        qDBusRegisterMetaType<DBusMenuLayout>();
        qDBusRegisterMetaType<DBusMenuItem>();
        qDBusRegisterMetaType<DBusMenuItems>();
        qDBusRegisterMetaType<DBusMenuEvent>();
        qDBusRegisterMetaType<DBusMenuEvents>();
        // The shortcut property: key sequences, each a list of key names.
        qDBusRegisterMetaType<QList<QStringList>>();
        return true;
    }();
    (void)once;
}

QString StatusNotifierMenu::textDirection() const {
    return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

QString StatusNotifierMenu::status() const {
    return QStringLiteral("normal");
}

QAction* StatusNotifierMenu::action(int id) const {
    const QList<QAction*> actions = menu->actions();
    return id >= 1 && id <= actions.size() ? actions.at(id - 1) : nullptr;
}

bool StatusNotifierMenu::known(int id) const {
    return id == 0 || action(id);
}

// Only what differs from the protocol's defaults.
QVariantMap StatusNotifierMenu::properties(int id, const QStringList& names) const {
    QVariantMap out;
    if (id == 0) {
        out.insert(QStringLiteral("children-display"), QStringLiteral("submenu"));
    } else if (QAction* entry = action(id)) {
        if (entry->isSeparator()) {
            out.insert(QStringLiteral("type"), QStringLiteral("separator"));
        } else {
            // '_' marks a mnemonic in the protocol.
            out.insert(QStringLiteral("label"),
                       entry->text().replace(QLatin1Char('_'), QStringLiteral("__")));
        }
        if (!entry->isEnabled())
            out.insert(QStringLiteral("enabled"), false);
        if (!entry->isVisible())
            out.insert(QStringLiteral("visible"), false);
    }
    if (!names.isEmpty()) {
        for (auto it = out.begin(); it != out.end();)
            it = names.contains(it.key()) ? std::next(it) : out.erase(it);
    }
    return out;
}

void StatusNotifierMenu::refuse(int id) {
    if (calledFromDBus())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("No menu entry %1").arg(id));
}

uint StatusNotifierMenu::GetLayout(int parentId, int recursionDepth, const QStringList& propertyNames,
                                   DBusMenuLayout& layout) {
    if (!known(parentId)) {
        refuse(parentId);
        return 1;
    }
    layout = DBusMenuLayout{parentId, properties(parentId, propertyNames), {}};
    if (parentId == 0 && recursionDepth != 0) {
        for (int id = 1; id <= menu->actions().size(); ++id)
            layout.children.append(DBusMenuLayout{id, properties(id, propertyNames), {}});
    }
    return 1;
}

DBusMenuItems StatusNotifierMenu::GetGroupProperties(const QList<int>& ids,
                                                     const QStringList& propertyNames) {
    DBusMenuItems out;
    BatchIds batch;
    for (int id : ids) {
        if (batch.take(id) && known(id))
            out.append(DBusMenuItem{id, properties(id, propertyNames)});
    }
    return out;
}

QDBusVariant StatusNotifierMenu::GetProperty(int id, const QString& name) {
    if (!known(id)) {
        refuse(id);
        return QDBusVariant(QString());
    }
    static const QVariantMap defaults = defaultProperties();
    const QVariantMap set = properties(id, {name});
    const QVariant value = set.contains(name) ? set.value(name) : defaults.value(name);
    if (!value.isValid()) {
        if (calledFromDBus())
            sendErrorReply(QDBusError::UnknownProperty,
                           QStringLiteral("No menu entry property %1").arg(name));
        // Never a null variant: it cannot be sent, and the caller would wait for nothing.
        return QDBusVariant(QString());
    }
    return QDBusVariant(value);
}

void StatusNotifierMenu::Event(int id, const QString& eventId, const QDBusVariant&, uint) {
    QAction* entry = action(id);
    if (!entry) {
        refuse(id);
        return;
    }
    // After the reply: an entry may open a dialog of its own.
    if (eventId == QLatin1String("clicked") && entry->isEnabled() && !entry->isSeparator())
        QMetaObject::invokeMethod(entry, &QAction::trigger, Qt::QueuedConnection);
}

QList<int> StatusNotifierMenu::EventGroup(const QList<DBusMenuEvent>& events) {
    QList<int> idErrors;
    BatchIds batch;
    for (const DBusMenuEvent& event : events) {
        if (!batch.take(event.id))
            continue;
        if (action(event.id))
            Event(event.id, event.eventId, event.data, event.timestamp);
        else
            idErrors.append(event.id);
    }
    return idErrors;
}

bool StatusNotifierMenu::AboutToShow(int) {
    return false;
}

QList<int> StatusNotifierMenu::AboutToShowGroup(const QList<int>& ids, QList<int>& idErrors) {
    BatchIds batch;
    for (int id : ids) {
        if (batch.take(id) && !known(id))
            idErrors.append(id);
    }
    return {};
}

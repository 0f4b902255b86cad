#include "ui/desktop/StatusNotifierMenu.h"

#include <QAction>
#include <QDBusMetaType>
#include <QGuiApplication>
#include <QMenu>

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
    for (int id : ids) {
        if (known(id))
            out.append(DBusMenuItem{id, properties(id, propertyNames)});
    }
    return out;
}

QDBusVariant StatusNotifierMenu::GetProperty(int id, const QString& name) {
    if (!known(id)) {
        refuse(id);
        return {};
    }
    return QDBusVariant(properties(id, {name}).value(name));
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
    for (const DBusMenuEvent& event : events) {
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
    for (int id : ids) {
        if (!known(id))
            idErrors.append(id);
    }
    return {};
}

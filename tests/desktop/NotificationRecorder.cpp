#include "tests/desktop/NotificationRecorder.h"

#include <QDBusArgument>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// A hint's value as JSON: strings, numbers and booleans as themselves,
// anything structured (image data, ...) as its D-Bus signature.
QJsonValue hintValue(const QVariant& value) {
    if (value.canView<QDBusArgument>())
        return QJsonObject{{"signature", value.value<QDBusArgument>().currentSignature()}};
    switch (value.metaType().id()) {
    case QMetaType::QString:
        return value.toString();
    case QMetaType::Bool:
        return value.toBool();
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
        return value.toLongLong();
    case QMetaType::Double:
        return value.toDouble();
    default:
        return QJsonObject{{"type", QString::fromUtf8(value.typeName())}};
    }
}

} // namespace

NotificationRecorder::NotificationRecorder(const QString& outputPath, QObject* parent)
    : QObject(parent), output(outputPath) {}

bool NotificationRecorder::openOutput() {
    return output.open(QIODevice::WriteOnly | QIODevice::Append);
}

uint NotificationRecorder::Notify(const QString& app_name, uint replaces_id, const QString& app_icon,
                                  const QString& summary, const QString& body, const QStringList& actions,
                                  const QVariantMap& hints, int expire_timeout) {
    const uint id = replaces_id ? replaces_id : ++lastId;
    QJsonObject hintObject;
    for (auto it = hints.begin(); it != hints.end(); ++it)
        hintObject.insert(it.key(), hintValue(it.value()));
    const QJsonObject line{{"id", static_cast<qint64>(id)},
                           {"app_name", app_name},
                           {"replaces_id", static_cast<qint64>(replaces_id)},
                           {"app_icon", app_icon},
                           {"summary", summary},
                           {"body", body},
                           {"actions", QJsonArray::fromStringList(actions)},
                           {"hints", hintObject},
                           {"expire_timeout", expire_timeout}};
    // A whole line per write and flushed: readers never see half a record.
    output.write(QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n');
    output.flush();
    return id;
}

QStringList NotificationRecorder::GetCapabilities() {
    return {"body", "sound"};
}

QString NotificationRecorder::GetServerInformation(QString& vendor, QString& version, QString& spec_version) {
    vendor = "Moxtrel tests";
    version = "1.0";
    spec_version = "1.2";
    return "notification-recorder";
}

void NotificationRecorder::CloseNotification(uint id) {
    emit NotificationClosed(id, 3);
}

#pragma once

#include <QFile>
#include <QObject>
#include <QStringList>
#include <QVariantMap>

// A freedesktop notification service that records instead of showing: one
// JSON line per Notify call in the output file.
class NotificationRecorder : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    explicit NotificationRecorder(const QString& outputPath, QObject* parent = nullptr);
    // Opens the output file (append) only now, so that its existence tells
    // a waiting test that the service is ready.
    bool openOutput();

public slots:
    uint Notify(const QString& app_name, uint replaces_id, const QString& app_icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints,
                int expire_timeout);
    QStringList GetCapabilities();
    QString GetServerInformation(QString& vendor, QString& version, QString& spec_version);
    void CloseNotification(uint id);

signals:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString& action_key);

private:
    QFile output;
    uint lastId = 0;
};

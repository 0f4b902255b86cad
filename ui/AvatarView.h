#pragma once

#include "bridge/DesktopControls.h"

#include <QLabel>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

// The user's picture. setImageURL fetches it in the background (GUI thread,
// never blocking it); a failed fetch or an empty address leaves it empty.
class AvatarView : public QLabel, public IImageView {
    Q_OBJECT

public:
    explicit AvatarView(QWidget* parent = nullptr);
    ~AvatarView() override;

    // GUI thread.
    void setImageURL(const std::string& url) override;
    const QString& imageURL() const { return address; }

signals:
    // After each fetch: whether a picture is shown.
    void imageLoaded(bool shown);

private:
    void onFinished(QNetworkReply* reply);

    QNetworkAccessManager* network;
    QPointer<QNetworkReply> pending;
    QString address;
};

/*
 * Loads a picture from a URL into the label in the background: setImageURL keeps one GET at a
 * time, and onFinished, wired to the manager's finished signal, shows only the latest reply and
 * reports each outcome through imageLoaded.
 */
#include "ui/AvatarView.h"

#include "platform/SystemLog.h"

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPixmap>

namespace {
// A service picture of any size must not blow up the GUI thread's memory.
constexpr qint64 kMaxPictureBytes = 8 << 20;
} // namespace

AvatarView::AvatarView(QWidget* parent) : QLabel(parent), network(new QNetworkAccessManager(this)) {
    setAlignment(Qt::AlignCenter);
    connect(network, &QNetworkAccessManager::finished, this, &AvatarView::onFinished);
}

AvatarView::~AvatarView() = default;

void AvatarView::setImageURL(const std::string& url) {
    if (pending)
        pending->abort();
    clear();
    address = QString::fromStdString(url);
    const QUrl target(address);
    if (address.isEmpty() || !target.isValid()) {
        emit imageLoaded(false);
        return;
    }
    QNetworkRequest request(target);
    request.setTransferTimeout(30000);
    pending = network->get(request);
    QNetworkReply* reply = pending;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        // More than 8 MiB (8388608 bytes) received aborts the transfer; the reply then finishes
        // with an error, so no picture is shown and failure is reported.
        if (received > kMaxPictureBytes)
            reply->abort();
    });
}

void AvatarView::onFinished(QNetworkReply* reply) {
    reply->deleteLater();
    // A reply other than the pending one was superseded by a later setImageURL; it is only freed,
    // since deleteLater ran first.
    if (reply != pending)
        return;
    pending = nullptr;
    QImage image;
    if (reply->error() == QNetworkReply::NoError)
        image.loadFromData(reply->readAll());
    if (image.isNull()) {
        platform::systemLog("The user's picture could not be loaded from " + address.toStdString());
        clear();
        emit imageLoaded(false);
        return;
    }
    // Scaled to the label's size in device pixels, keeping the aspect ratio, so the picture stays
    // sharp on high-density screens.
    const qreal ratio = devicePixelRatioF();
    QPixmap picture =
        QPixmap::fromImage(image.scaled(size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    picture.setDevicePixelRatio(ratio);
    setPixmap(picture);
    emit imageLoaded(true);
}

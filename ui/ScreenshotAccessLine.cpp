#include "ui/ScreenshotAccessLine.h"

ScreenshotAccessLine::ScreenshotAccessLine(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("screenshotAccessText"));
    setAccessibleDescription(QStringLiteral("Screenshot permission"));
    setWordWrap(true);
    setTextFormat(Qt::PlainText);
    // It tells why captures wait or are skipped: it stands out from the status lines.
    setStyleSheet(QStringLiteral("font-weight: 600;"));
    setHidden(true);
}

void ScreenshotAccessLine::showAccess(ScreenGrabber::Access access) {
    using Access = ScreenGrabber::Access;
    const char* line = nullptr;
    switch (access) {
    case Access::Open:
        break;
    case Access::Asking:
        line = kAsking;
        break;
    case Access::Refused:
        line = kRefused;
        break;
    case Access::Unavailable:
        line = kUnavailable;
        break;
    }
    setText(line ? QString::fromUtf8(line) : QString());
    setHidden(!line);
}

/*
 * Paints the label's text itself in two parts: everything up to and including the last ": ", and
 * what follows. Each part is cached as a QStaticText whose text is reset only when its string
 * changes. changeEvent clears both cached strings so the next paint sets them again. paintEvent
 * fills the whole background first, as WA_OpaquePaintEvent requires, then draws the count right
 * after the prefix's width.
 */
#include "ui/WorkedTodayLabel.h"

#include <QEvent>
#include <QPainter>

WorkedTodayLabel::WorkedTodayLabel(QWidget* parent) : QLabel(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    prefix.setPerformanceHint(QStaticText::AggressiveCaching);
}

void WorkedTodayLabel::changeEvent(QEvent* event) {
    // A new font or style lays the words out again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        prefixText.clear(), countText.clear();
    QLabel::changeEvent(event);
}

void WorkedTodayLabel::paintEvent(QPaintEvent*) {
    const QString shown = text();
    // "Time Worked Today : " stays; what follows the last ": " changes.
    const qsizetype cut = shown.lastIndexOf(QLatin1String(": ")) + 2;
    const QString head = cut >= 2 ? shown.left(cut) : QString();
    const QString tail = cut >= 2 ? shown.mid(cut) : shown;
    if (head != prefixText) {
        prefixText = head;
        prefix.setText(head);
        prefix.setTextFormat(Qt::PlainText);
        prefix.prepare(QTransform(), font());
    }
    if (tail != countText) {
        countText = tail;
        count.setText(tail);
        count.setTextFormat(Qt::PlainText);
    }
    QPainter painter(this);
    painter.fillRect(rect(), palette().brush(backgroundRole()));
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const int top = area.top() + (area.height() - fontMetrics().height()) / 2;
    painter.drawStaticText(area.left(), top, prefix);
    painter.drawStaticText(area.left() + qRound(prefix.size().width()), top, count);
}

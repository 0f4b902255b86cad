#pragma once

#include <QLabel>
#include <QStaticText>

// The time worked today, changed once a second while working. It paints its
// own background (the window behind it is not drawn again) and keeps the laid
// out glyphs of the unchanging words, so each second shapes only the count.
class WorkedTodayLabel : public QLabel {
    Q_OBJECT

public:
    explicit WorkedTodayLabel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QString prefixText;
    QStaticText prefix;
    QString countText;
    QStaticText count;
};

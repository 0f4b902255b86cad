#pragma once

#include <QColor>
#include <QList>
#include <QTableView>

// The project table: a table view over the "ksb" picture.
class MXListView : public QTableView {
    Q_OBJECT

public:
    explicit MXListView(QWidget* parent = nullptr);

    QList<QColor> colors;

protected:
    void paintEvent(QPaintEvent* event) override;
};

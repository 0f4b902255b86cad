#pragma once

#include <QButtonGroup>
#include <QObject>

class QGroupBox;

// The five rows of a single-window shot (above, it and above, it alone, it and
// below, below) as one exclusive choice over the group box's radio buttons,
// in their order; no row may be chosen too (-1).
class SingleWindowChoice : public QObject {
    Q_OBJECT

public:
    explicit SingleWindowChoice(QGroupBox* box, QObject* parent = nullptr);

    int selectedRow() const { return group.checkedId(); }
    // -1: no row.
    void selectRow(int row);
    void setEnabled(bool enabled);
    bool isEnabled() const;
    QGroupBox* box() const { return frame; }

signals:
    // The worker chose a row.
    void rowChosen();

private:
    QGroupBox* frame;
    QButtonGroup group;
};

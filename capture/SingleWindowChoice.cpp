#include "capture/SingleWindowChoice.h"

#include <QGroupBox>
#include <QRadioButton>

SingleWindowChoice::SingleWindowChoice(QGroupBox* box, QObject* parent) : QObject(parent), frame(box) {
    int id = 0;
    for (QRadioButton* button : box->findChildren<QRadioButton*>(Qt::FindDirectChildrenOnly))
        group.addButton(button, id++);
    group.setExclusive(true);
    connect(&group, &QButtonGroup::idClicked, this, &SingleWindowChoice::rowChosen);
}

void SingleWindowChoice::selectRow(int row) {
    if (QAbstractButton* button = group.button(row)) {
        button->setChecked(true);
        return;
    }
    // An exclusive group keeps one button checked: let go of it for a moment.
    group.setExclusive(false);
    for (QAbstractButton* button : group.buttons())
        button->setChecked(false);
    group.setExclusive(true);
}

void SingleWindowChoice::setEnabled(bool enabled) {
    frame->setEnabled(enabled);
}

bool SingleWindowChoice::isEnabled() const {
    return frame->isEnabled();
}

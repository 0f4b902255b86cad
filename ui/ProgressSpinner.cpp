#include "ui/ProgressSpinner.h"

ProgressSpinner::ProgressSpinner(QWidget* parent) : QProgressBar(parent) {
    setTextVisible(false);
    setRange(0, 1);
    setValue(0);
    // Keeps its room when hidden, so the form does not jump.
    QSizePolicy policy = sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    setSizePolicy(policy);
    hide();
}

void ProgressSpinner::startAnimation() {
    animating = true;
    setRange(0, 0);
    show();
    emit animatingChanged(true);
}

void ProgressSpinner::stopAnimation() {
    animating = false;
    setRange(0, 1);
    setValue(0);
    hide();
    emit animatingChanged(false);
}

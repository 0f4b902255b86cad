#pragma once

#include "bridge/DesktopControls.h"

#include <QProgressBar>

// The login form's spinner: a busy bar while it turns, blank when stopped.
class ProgressSpinner : public QProgressBar, public IProgressIndicator {
    Q_OBJECT

public:
    explicit ProgressSpinner(QWidget* parent = nullptr);

    // GUI thread.
    void startAnimation() override;
    void stopAnimation() override;
    bool isAnimating() const { return animating; }

signals:
    // Each start and stop, so a turn shorter than one look is still seen.
    void animatingChanged(bool animating);

private:
    bool animating = false;
};

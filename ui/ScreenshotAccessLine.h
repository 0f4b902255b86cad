#pragma once

#include "capture/ScreenGrabber.h"

#include <QLabel>

// The window's one line about screenshots, under whichever view is up: there
// while the desktop asks whether Moxtrel may take them or refuses them, gone
// while they work. Its text is what a screen reader reads (no fixed name).
class ScreenshotAccessLine : public QLabel {
    Q_OBJECT

public:
    static constexpr const char* kAsking =
        "The desktop is asking whether Moxtrel may take screenshots. Captures wait for your answer.";
    static constexpr const char* kRefused = "The desktop refuses screenshots, so captures are skipped. "
                                            "Moxtrel's README (On Linux) says how to allow them again.";
    static constexpr const char* kUnavailable = "Screenshots cannot be taken on this desktop (no desktop "
                                                "portal offers them), so captures are skipped.";

    explicit ScreenshotAccessLine(QWidget* parent = nullptr);

    // GUI thread.
    void showAccess(ScreenGrabber::Access access);
};

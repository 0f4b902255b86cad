#pragma once

#include <QWidget>

#include <memory>

class QMargins;
class QRect;

namespace Ui {
class CaptureWindow;
}

// The capture window as its form lays it out: the window table, the image view,
// the list and image check boxes and the single-window choice. Its controller
// (SOGController) connects the controls. Escape closes it.
class CaptureWindow : public QWidget {
    Q_OBJECT

public:
    explicit CaptureWindow(QWidget* parent = nullptr);
    ~CaptureWindow() override;

    Ui::CaptureWindow& form() { return *ui; }

    // Sizes and places the window so that it and its frame (of those margins) lie within the area,
    // centred on it; no smaller than the form allows.
    void fitInto(const QRect& area, const QMargins& frame);

private:
    std::unique_ptr<Ui::CaptureWindow> ui;
};

#pragma once

#include <QWidget>

#include <memory>

namespace Ui {
class CaptureWindow;
}

// The capture window as its form lays it out: the window table, the image view,
// the list and image check boxes and the single-window choice. Its controller
// (SOGController) connects the controls.
class CaptureWindow : public QWidget {
    Q_OBJECT

public:
    explicit CaptureWindow(QWidget* parent = nullptr);
    ~CaptureWindow() override;

    Ui::CaptureWindow& form() { return *ui; }

private:
    std::unique_ptr<Ui::CaptureWindow> ui;
};

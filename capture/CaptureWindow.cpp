#include "capture/CaptureWindow.h"

#include "ui_CaptureWindow.h"

CaptureWindow::CaptureWindow(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::CaptureWindow>()) {
    ui->setupUi(this);
}

CaptureWindow::~CaptureWindow() = default;

#include "capture/CaptureWindow.h"

#include "ui_CaptureWindow.h"

#include <QHeaderView>
#include <QMargins>
#include <QRect>
#include <QShortcut>

#include <algorithm>

CaptureWindow::CaptureWindow(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::CaptureWindow>()) {
    ui->setupUi(this);
    ui->windowTable->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    auto* close = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    connect(close, &QShortcut::activated, this, &QWidget::close);
}

CaptureWindow::~CaptureWindow() = default;

void CaptureWindow::fitInto(const QRect& area, const QMargins& frame) {
    const QSize room = area.marginsRemoved(frame).size();
    const QSize size = this->size().boundedTo(room).expandedTo(minimumSizeHint());
    resize(size);
    QRect framed(QPoint(), size.grownBy(frame));
    framed.moveCenter(area.center());
    // Where it does not fit, its top left stays on the area: the title bar can still be reached.
    const int x = std::max(area.left(), std::min(framed.left(), area.right() + 1 - framed.width()));
    const int y = std::max(area.top(), std::min(framed.top(), area.bottom() + 1 - framed.height()));
    // A window's position is that of its frame.
    move(x, y);
}

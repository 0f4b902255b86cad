#pragma once

#include "bridge/DesktopControls.h"

#include <QPointer>
#include <QPushButton>

// A push button as the core sees it; a button that is gone drops the message.
class ButtonOutlet : public IButton {
public:
    explicit ButtonOutlet(QPushButton* button = nullptr) : button(button) {}
    void setTitle(const std::string& title) override {
        if (button)
            button->setText(QString::fromStdString(title));
    }
    QPushButton* widget() const { return button; }

private:
    QPointer<QPushButton> button;
};

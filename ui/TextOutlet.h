#pragma once

#include "bridge/DesktopControls.h"

#include <QObject>
#include <QPointer>

#include <mutex>
#include <string>

class QLabel;
class QLineEdit;

// A label or a line edit as the core sees it. The GUI thread keeps a copy of
// the text up to date, so stringValue never waits for the GUI thread.
class TextOutlet : public QObject, public ITextField {
    Q_OBJECT

public:
    explicit TextOutlet(QLabel* label, QObject* parent = nullptr);
    explicit TextOutlet(QLineEdit* edit, QObject* parent = nullptr);

    // GUI thread.
    void setStringValue(const std::string& text) override;
    // Any thread.
    std::string stringValue() const override;

private:
    void keep(const QString& text);

    QPointer<QLabel> label;
    QPointer<QLineEdit> edit;
    mutable std::mutex mutex;
    std::string copy;
};

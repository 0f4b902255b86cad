#include "ui/TextOutlet.h"

#include <QLabel>
#include <QLineEdit>

TextOutlet::TextOutlet(QLabel* label, QObject* parent) : QObject(parent), label(label) {
    if (!label)
        return;
    // What the core writes comes from the service or a file: shown as it is, never as markup.
    label->setTextFormat(Qt::PlainText);
    keep(label->text());
}

TextOutlet::TextOutlet(QLineEdit* edit, QObject* parent) : QObject(parent), edit(edit) {
    if (!edit)
        return;
    keep(edit->text());
    connect(edit, &QLineEdit::textChanged, this, &TextOutlet::keep);
}

void TextOutlet::setStringValue(const std::string& text) {
    const QString value = QString::fromStdString(text);
    if (label)
        label->setText(value);
    if (edit)
        edit->setText(value);
    keep(value);
}

std::string TextOutlet::stringValue() const {
    std::lock_guard lock(mutex);
    return copy;
}

void TextOutlet::keep(const QString& text) {
    std::string bytes = text.toStdString();
    std::lock_guard lock(mutex);
    copy = std::move(bytes);
}

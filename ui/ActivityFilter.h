#pragma once

#include <QObject>

#include <functional>

// The local activity monitor: sees this application's key presses and mouse
// movements without a held button before they are handled, calls the handler
// and lets the event through. Destroying it removes it.
class ActivityFilter : public QObject {
public:
    explicit ActivityFilter(std::function<void()> handler, QObject* parent = nullptr);
    ~ActivityFilter() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> handler;
};

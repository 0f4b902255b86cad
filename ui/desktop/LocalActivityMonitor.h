#pragma once

#include <QObject>

#include <functional>

// An event filter on the application: calls the handler for each key press
// and each pointer movement without a held button that reaches one of this
// application's windows, and lets every event through unchanged. Installed
// from construction until destruction.
class LocalActivityMonitor : public QObject {
    Q_OBJECT
public:
    explicit LocalActivityMonitor(std::function<void()> handler, QObject* parent = nullptr);
    ~LocalActivityMonitor() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::function<void()> handler;
};

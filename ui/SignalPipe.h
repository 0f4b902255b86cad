#pragma once

#include <QObject>

#include <initializer_list>

class QSocketNotifier;

// Turns the signals into a Qt signal on the GUI thread through a self-pipe:
// the handler only writes one byte, everything else runs in the event loop.
class SignalPipe : public QObject {
    Q_OBJECT

public:
    explicit SignalPipe(std::initializer_list<int> signalNumbers, QObject* parent = nullptr);
    ~SignalPipe() override;
    bool ok() const { return notifier != nullptr; }

signals:
    void received(int signalNumber);

private:
    void drain();
    QSocketNotifier* notifier = nullptr;
};

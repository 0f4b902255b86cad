// The reference for the footprint benchmark: a bare Qt Widgets program, a
// window with a label that a 1 s timer updates, as the client's time display.
//
// With --titled it also does what the client's design adds to that display,
// and nothing else: a thread of its own ticks once a second and hands the
// time to the GUI thread, which shows it in the label and in the window title
// ("footprint-bare — 12:34:56"), as the client's badge does on a desktop
// without a tray. It tells the cost of the design from that of the client.
#include <QApplication>
#include <QLabel>
#include <QTime>
#include <QTimer>

#include <chrono>
#include <cstring>
#include <thread>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool titled = argc > 1 && std::strcmp(argv[1], "--titled") == 0;
    QLabel label;
    label.setWindowTitle("footprint-bare");
    label.resize(320, 120);
    label.setAlignment(Qt::AlignCenter);
    label.setText(QTime::currentTime().toString("HH:mm:ss"));
    label.show();
    QTimer timer;
    std::jthread ticker;
    if (titled) {
        ticker = std::jthread([&app, &label](std::stop_token stop) {
            auto next = std::chrono::steady_clock::now();
            while (!stop.stop_requested()) {
                next += std::chrono::seconds(1);
                std::this_thread::sleep_until(next);
                QMetaObject::invokeMethod(
                    &app,
                    [&label] {
                        const QString now = QTime::currentTime().toString("HH:mm:ss");
                        label.setText(now);
                        label.setWindowTitle(QStringLiteral("footprint-bare — ") + now);
                    },
                    Qt::QueuedConnection);
            }
        });
    } else {
        QObject::connect(&timer, &QTimer::timeout,
                         [&] { label.setText(QTime::currentTime().toString("HH:mm:ss")); });
        timer.start(1000);
    }
    return app.exec();
}

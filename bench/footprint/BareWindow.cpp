// The reference for the footprint benchmark: a bare Qt Widgets program, a
// window with a label that a 1 s timer updates, as the client's time display.
#include <QApplication>
#include <QLabel>
#include <QTime>
#include <QTimer>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QLabel label;
    label.setWindowTitle("footprint-bare");
    label.resize(320, 120);
    label.setAlignment(Qt::AlignCenter);
    label.setText(QTime::currentTime().toString("HH:mm:ss"));
    label.show();
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout,
                     [&] { label.setText(QTime::currentTime().toString("HH:mm:ss")); });
    timer.start(1000);
    return app.exec();
}

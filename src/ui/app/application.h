#pragma once

#include <QApplication>

namespace app {

// The application object. Panics never cross Qt's event loop: one that escapes an event
// handler is contained here, by the nearest guarded view around the receiver (which shows
// its error card) or, outside every view, with a log line.
class Application : public QApplication {
    Q_OBJECT
public:
    Application(int& argc, char** argv);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace app

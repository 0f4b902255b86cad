#pragma once

#include <QObject>

#include <memory>

class QSocketNotifier;
namespace platform {
class CombinedRunningApplications;
class RunningApplications;
class WaylandToplevels;
class X11RunningApplications;
} // namespace platform

// The running applications of the activity log for this session: the X
// clients, and in a Wayland session also the compositor's toplevels where it
// lists them, kept up to date from the GUI thread's event loop.
class SessionRunningApplications : public QObject {
    Q_OBJECT
public:
    explicit SessionRunningApplications(QObject* parent = nullptr);
    ~SessionRunningApplications() override;

    // The source to install (platform::setRunningApplications); lives as long as this object.
    platform::RunningApplications& source() const;
    // The compositor's toplevels are listed.
    bool listsToplevels() const { return notifier != nullptr; }

private:
    void readEvents();

    std::unique_ptr<platform::X11RunningApplications> x11;
    std::unique_ptr<platform::WaylandToplevels> toplevels;
    std::unique_ptr<platform::CombinedRunningApplications> combined;
    std::unique_ptr<QSocketNotifier> notifier;
};

/*
 * Turns a compositor's idle notices into the handler calls of a per-second activity monitor. The
 * constructor tries a Wayland idle protocol, then a Mutter watch, or only the means given. Both
 * report through changed() and their failures through fail(). While input goes on, the active
 * timer calls the handler every kQuiet, and an idle notice stops it. fail() latches broken, stops
 * the timer and notifier, then logs during construction or emits failed afterwards.
 */
#include "ui/desktop/CompositorActivityMonitor.h"

#include "platform/SystemLog.h"
#include "platform/wayland/WaylandIdleNotifier.h"
#include "ui/desktop/MutterIdleWatch.h"

#include <QSocketNotifier>

#include <cstdlib>

namespace {

bool hasWaylandDisplay(const std::string& display) {
    const char* env = std::getenv("WAYLAND_DISPLAY");
    // A display name passed in, or a non-empty WAYLAND_DISPLAY, means a Wayland compositor can be
    // asked.
    return !display.empty() || (env && *env);
}

} // namespace

const char* CompositorActivityMonitor::meansName(Means means) {
    switch (means) {
    case Means::ExtIdleNotify:
        return "ext-idle-notify-v1";
    case Means::KdeIdle:
        return "org_kde_kwin_idle";
    case Means::MutterIdleMonitor:
        return "org.gnome.Mutter.IdleMonitor";
    case Means::None:
        break;
    }
    return "none";
}

CompositorActivityMonitor::CompositorActivityMonitor(std::function<void()> handler,
                                                     const std::string& display, const QDBusConnection& bus,
                                                     std::chrono::milliseconds answerWithin,
                                                     std::optional<Means> only, QObject* parent)
    : QObject(parent), handler(std::move(handler)) {
    // Until the constructor returns nobody can hear failed(): a failure meanwhile is logged here.
    struct Made {
        bool& flag;
        // made goes out of scope on every exit from the constructor, the early return included, so
        // constructed turns true just as it ends.
        ~Made() { flag = true; }
    } made{constructed};
    active.setInterval(kQuiet);
    connect(&active, &QTimer::timeout, this, [this] { this->handler(); });
    // With only empty every means may be tried; with only set to None, none is.
    auto tries = [&only](Means means) {
        return !only || *only == means;
    };

    using Protocol = platform::WaylandIdleNotifier::Protocol;
    if (hasWaylandDisplay(display) && (tries(Means::ExtIdleNotify) || tries(Means::KdeIdle))) {
        wayland = std::make_unique<platform::WaylandIdleNotifier>([this](bool idle) { changed(idle); });
        Protocol offer = Protocol::None;
        const Protocol protocol = wayland->open(kQuiet, display, &offer);
        // found keeps what the compositor offered even when opening failed, so offered() still
        // reports it.
        found = offer == Protocol::ExtIdleNotify ? Means::ExtIdleNotify
                : offer == Protocol::KdeIdle     ? Means::KdeIdle
                                                 : Means::None;
        if (protocol != Protocol::None) {
            chosen = found;
            // The compositor has answered the request: nothing more to wait for.
            sure = true;
            notifier = std::make_unique<QSocketNotifier>(wayland->fd(), QSocketNotifier::Read);
            connect(notifier.get(), &QSocketNotifier::activated, this,
                    &CompositorActivityMonitor::readEvents);
        } else {
            wayland.reset();
        }
    }
    bool mutterRefused = false;
    if (chosen == Means::None && tries(Means::MutterIdleMonitor)) {
        mutter = std::make_unique<MutterIdleWatch>(
            bus, [this](bool idle) { changed(idle); }, [this](const std::string& why) { fail(why); },
            answerWithin);
        connect(mutter.get(), &MutterIdleWatch::granted, this, [this] {
            sure = true;
            emit confirmed();
        });
        if (mutter->start(kQuiet))
            chosen = Means::MutterIdleMonitor;
        else {
            // It said why: the monitor is there but cannot be used.
            mutterRefused = mutter->hasFailed();
            mutter.reset();
        }
        // A Mutter that refused a watch still counts as offered, so later choices ask it again;
        // when start fails without hasFailed(), found is left as it was.
        if (chosen != Means::None || mutterRefused)
            found = Means::MutterIdleMonitor;
    }
    if (chosen == Means::None) {
        // Only a monitor left to look for itself logs that nothing was found; a caller that passed
        // only already knows.
        if (found == Means::None && !only)
            platform::systemLog("Activity monitor: the desktop reports no idleness (no ext-idle-notify-v1, "
                                "org_kde_kwin_idle or org.gnome.Mutter.IdleMonitor)");
        return;
    }
    // Installed at a press of the work button: the worker is active now.
    active.start();
    // Opening may already have read events that the socket will not signal again.
    if (wayland)
        readEvents();
}

CompositorActivityMonitor::~CompositorActivityMonitor() {
    // The notifier goes before the connection whose descriptor it watches.
    notifier.reset();
}

bool CompositorActivityMonitor::isWatching() const {
    // A Mutter watch counts as watching as soon as it exists; Wayland only while its descriptor is
    // open.
    return !broken && (mutter || (wayland && wayland->fd() >= 0));
}

void CompositorActivityMonitor::fail(const std::string& why) {
    if (broken)
        return;
    // broken latches, so failed() is emitted at most once and changed() is ignored from then on.
    broken = true;
    active.stop();
    if (notifier)
        notifier->setEnabled(false);
    if (!constructed) {
        platform::systemLog("Activity monitor: " + why + "; the compositor's idle notice is not used");
        return;
    }
    emit failed(QString::fromStdString(why));
}

void CompositorActivityMonitor::changed(bool idle) {
    if (broken)
        return;
    quiet = idle;
    // An idle notice stops the per-second calls; a return restarts the timer, so the next call
    // comes one kQuiet later.
    if (idle)
        active.stop();
    else
        active.start();
    // Either way the last input was at most a second ago.
    handler();
}

void CompositorActivityMonitor::readEvents() {
    wayland->dispatch();
    // A lost connection stays readable at its end (the layer has logged the loss).
    if (wayland->fd() < 0)
        fail(std::string("the compositor's ") + meansName(chosen) + " ended with its Wayland connection");
}

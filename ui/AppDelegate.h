#pragma once

#include "bridge/IAppDelegate.h"
#include "capture/ScreenGrabber.h"
#include "ui/ButtonOutlet.h"
#include "ui/LaunchSequence.h"
#include "ui/WorkSession.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <string>

class AvatarView;
class ListViewDelegate;
class LoginView;
class MXListView;
class QLabel;
class SOGController;
class QLineEdit;
class QMainWindow;
class QMenu;
class QPushButton;
class QStackedWidget;
class QSystemTrayIcon;
class ScreenshotAccessLine;
class TextOutlet;
class TrayBadge;

namespace Ui {
class MainWindow;
}

// The application's delegate: owns the main window and every outlet, switches
// between the login view and the signed-in view, opens the site's pages and
// carries out the engine's display work. The launch (LaunchSequence), the work
// session (WorkSession) and the tray with the badge (TrayBadge) are its parts.
class AppDelegate : public QObject, public IAppDelegate {
    Q_OBJECT

public:
    static constexpr const char* kTitle = "Moxtrel";

    // Builds the main window from its form (the signed-in view as its content).
    explicit AppDelegate(QObject* parent = nullptr);
    // Never runs in the client, which ends without tearing the core down;
    // tests use it to stop the engine and clear the globals.
    ~AppDelegate() override;

    // The launch, in its fifteen steps.
    void applicationDidFinishLaunching();
    // "Terminated" and the day file, at most once per process run.
    void applicationShouldTerminate();
    // Whether the client is quitting: then the event loop is not to be entered at all.
    bool terminating() const { return terminated.load(); }
    // Hides the window; the process goes on. Always false: the window stays.
    bool windowShouldClose();
    // Brings the window back as it was left.
    void showWindow();

    void switchSubViews(QWidget* view, bool replace);
    void clearLoginForm();
    static std::string DesktopPath();

    // ---- IAppDelegate ----
    std::int64_t idleDuration() const override { return session.idleDuration(); }
    void setIdleDuration(std::int64_t seconds) override { session.setIdleDuration(seconds); }
    std::int64_t raiseIdleDuration() override { return session.raiseIdleDuration(); }
    bool onWorkSession() const override { return session.onWorkSession(); }
    bool onIdle() const { return session.onIdle(); }

    void setIdle() override;
    void ksnotify(const std::string& text) override;
    void showMainView() override;
    void updateConnectStatusText(std::string seconds, std::int32_t files) override;
    void updateWorkStatusImg(const std::string& imageName) override;
    void updateWorkTodayText(const std::string& text) override;
    void updateStatusText(const std::string& text);
    void setBadgeLabel(const std::string& label) override;

    ICaptureController* screenGrab() override;
    ILoginViewController* myLoginViewController() override;
    IProjectListController* listController() override;
    IButton* refreshPListText() override { return &refreshOutlet; }
    IImageView* userAvatar() override;
    ITextField* userName() override;
    ITextField* memoText() override;

    // The work session (GUI thread).
    void installHooks();
    void removeHooks();
    void setActive();
    // What both monitors do for each key press or mouse movement.
    void activityHandler();

    // ---- seams ----
    // The capture controller the engine asks for screenshots (not owned); the
    // window's screenshot line follows what its grabber says of the desktop,
    // and its captures follow the work session's stretches of work.
    void setScreenGrab(SOGController* controller);
    // GUI thread: the line under the views (none while screenshots work).
    void showScreenshotAccess(ScreenGrabber::Access access);
    // Any thread: the line under the views about input the activity monitor cannot see; empty: none.
    void showActivityNotice(const std::string& text);
    // Any thread: a stretch of work is over; the capture controller hears it on the GUI thread.
    void workStopped();
    // Receives every notification text; must return at once. Empty: logged only.
    std::function<void(const std::string&)> notificationSink;
    // Makes the global activity monitor around a handler; destroying it removes it.
    WorkSession::MonitorFactory makeGlobalMonitor;

    // ---- outlets, for main and the tests ----
    QMainWindow* window() const { return mainWindow.get(); }
    QWidget* mainView() const { return signedInView; }
    LoginView* loginView() const { return login; }
    QPushButton* workButton() const;
    QLabel* statusText() const;
    QLabel* workedTodayText() const;
    QLabel* workIndImg() const;
    QLabel* connectStatusText() const;
    QLabel* screenshotAccessText() const;
    QLabel* activityNoticeText() const { return activityLine; }
    QLabel* userNameLabel() const;
    AvatarView* avatarView() const;
    QLineEdit* memoField() const;
    QPushButton* refreshButton() const;
    MXListView* projectListView() const;
    ListViewDelegate* tableController() const { return tableModel; }
    QSystemTrayIcon* trayIcon() const;
    QWidget* currentView() const;
    // The name of the indicator image shown last; empty for none.
    const QString& workImageName() const { return indicatorName; }
    // The latest process-activity token: Linux does not nap applications.
    const std::string& activity() const { return activityToken; }
    const std::string& debugFile() const { return launch.debugFile(); }
    QObject* globalMonitor() const { return session.globalMonitor(); }
    QObject* localMonitor() const { return session.localMonitor(); }

public slots:
    void startWorkButton(QObject* sender);
    void onSignOut();
    void refreshPList();
    void goKestrave();
    void goMyAccount();
    void onRegister();
    // The capture window's menu entry.
    void openCaptureWindow();
    void quit();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void fixWorkedTodaySize();
    void showLoginForm();
    void openPage(const std::string& relativePath);

    // First: the records the other parts are handed live here.
    LaunchSequence launch;
    std::unique_ptr<Ui::MainWindow> ui;
    std::unique_ptr<QMainWindow> mainWindow;
    QStackedWidget* content = nullptr;
    QWidget* signedInView = nullptr;
    LoginView* login = nullptr;
    ListViewDelegate* tableModel = nullptr;
    TextOutlet* nameOutlet = nullptr;
    TextOutlet* memoOutlet = nullptr;
    ButtonOutlet refreshOutlet;
    TrayBadge* tray = nullptr;
    ScreenshotAccessLine* screenshotLine = nullptr;
    QLabel* activityLine = nullptr;
    QString activityNotice;
    ScreenGrabber::Access screenshotAccess = ScreenGrabber::Access::Open;
    SOGController* captureController = nullptr;
    WorkSession session;
    QString indicatorName;
    std::string activityToken;
    std::atomic<bool> terminated{false};
    bool toldStillRunning = false;
};

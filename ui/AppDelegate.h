#pragma once

#include "ui/ButtonOutlet.h"
#include "bridge/IAppDelegate.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

class AvatarView;
class CAppBridge;
class CMXApp;
class CProjects;
class CUser;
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
class TextOutlet;

namespace Ui {
class MainWindow;
}

// The application's delegate: owns the main window and every outlet, runs the
// launch, switches between the login view and the signed-in view, runs the
// work session and its monitors, and carries out the engine's display work.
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
    // Hides the window; the process goes on. Always false: the window stays.
    bool windowShouldClose();
    // Brings the window back as it was left.
    void showWindow();

    void switchSubViews(QWidget* view, bool replace);
    void clearLoginForm();
    static std::string DesktopPath();

    // ---- IAppDelegate ----
    std::int64_t idleDuration() const override { return idle.load(); }
    void setIdleDuration(std::int64_t seconds) override { idle.store(seconds); }
    std::int64_t raiseIdleDuration() override { return idle.fetch_add(1) + 1; }
    bool onWorkSession() const override { return workSession.load(); }
    bool onIdle() const { return idleState.load(); }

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
    // The capture controller the engine asks for screenshots (not owned).
    void setScreenGrab(SOGController* controller) { captureController = controller; }
    // Receives every notification text; must return at once. Empty: logged only.
    std::function<void(const std::string&)> notificationSink;
    // Makes the global activity monitor around a handler; destroying it removes it.
    std::function<std::unique_ptr<QObject>(std::function<void()>)> makeGlobalMonitor;

    // ---- outlets, for main and the tests ----
    QMainWindow* window() const { return mainWindow.get(); }
    QWidget* mainView() const { return signedInView; }
    LoginView* loginView() const { return login; }
    QPushButton* workButton() const;
    QLabel* statusText() const;
    QLabel* workedTodayText() const;
    QLabel* workIndImg() const;
    QLabel* connectStatusText() const;
    QLabel* userNameLabel() const;
    AvatarView* avatarView() const;
    QLineEdit* memoField() const;
    QPushButton* refreshButton() const;
    MXListView* projectListView() const;
    ListViewDelegate* tableController() const { return tableModel; }
    QSystemTrayIcon* trayIcon() const { return tray; }
    QWidget* currentView() const;
    // The name of the indicator image shown last; empty for none.
    const QString& workImageName() const { return indicatorName; }
    // The latest process-activity token: Linux does not nap applications.
    const std::string& activity() const { return activityToken; }
    const std::string& debugFile() const { return debugMarker; }
    QObject* globalMonitor() const { return eventObj.get(); }
    QObject* localMonitor() const { return eventObj2.get(); }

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
    void buildTray();
    void openPage(const std::string& relativePath);
    void armWorkTimer();
    void disarmWorkTimer();

    std::unique_ptr<Ui::MainWindow> ui;
    std::unique_ptr<QMainWindow> mainWindow;
    QStackedWidget* content = nullptr;
    QWidget* signedInView = nullptr;
    LoginView* login = nullptr;
    ListViewDelegate* tableModel = nullptr;
    TextOutlet* nameOutlet = nullptr;
    TextOutlet* memoOutlet = nullptr;
    ButtonOutlet refreshOutlet;
    QSystemTrayIcon* tray = nullptr;
    std::unique_ptr<QMenu> trayMenu;
    SOGController* captureController = nullptr;

    std::atomic<std::int64_t> idle{0};
    std::atomic<bool> workSession{false};
    std::atomic<bool> idleState{false};
    std::unique_ptr<QObject> eventObj;
    std::unique_ptr<QObject> eventObj2;
    QString indicatorName;
    std::string activityToken;
    std::string debugMarker;
    std::atomic<bool> terminated{false};

    // What the launch creates; owned here so that tests can launch again.
    std::unique_ptr<CAppBridge> bridge;
    std::unique_ptr<CMXApp> engine;
    std::unique_ptr<CUser> user;
    std::unique_ptr<CProjects> projects;
};

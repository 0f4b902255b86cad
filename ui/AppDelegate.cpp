#include "ui/AppDelegate.h"

#include "capture/SOGController.h"
#include "engine/CMXApp.h"
#include "engine/CProjects.h"
#include "engine/EngineAccess.h"
#include "engine/Globals.h"
#include "platform/Folders.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"
#include "support/CUtilBridge.h"
#include "ui/AvatarView.h"
#include "ui/ListViewDelegate.h"
#include "ui/LoginView.h"
#include "ui/MXListView.h"
#include "ui/ProgressSpinner.h"
#include "ui/TextOutlet.h"
#include "bridge/CAppBridge.h"
#include "ui/desktop/LocalActivityMonitor.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QFile>
#include <QHeaderView>
#include <QMainWindow>
#include <QMenu>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QUrl>

#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

namespace {

constexpr const char* kNapReason = "Preventing Nap App";
constexpr const char* kSuspended = "Detected no activity. Moxtrel session suspended.";
constexpr const char* kRestarted = "Detected activity. Moxtrel session restarted.";

std::string homeFolder() {
    const char* home = std::getenv("HOME");
    return home && *home ? home : "";
}

// The DESKTOP entry of user-dirs.dirs: a quoted path, absolute or "$HOME/...".
std::string desktopFromUserDirs(const std::string& file) {
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        const std::string key = "XDG_DESKTOP_DIR=";
        if (line.rfind(key, 0) != 0)
            continue;
        std::string value = line.substr(key.size());
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (value.rfind("$HOME", 0) == 0)
            value = homeFolder() + value.substr(5);
        if (!value.empty() && value.front() == '/')
            return value;
    }
    return {};
}

} // namespace

// The pictures live in this static library: register them before first use.
// Outside any namespace, as the registration's name lookup needs.
static void loadResources() {
    Q_INIT_RESOURCE(resources);
}

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent), ui(std::make_unique<Ui::MainWindow>()), mainWindow(std::make_unique<QMainWindow>()) {
    loadResources();
    ui->setupUi(mainWindow.get());
    mainWindow->setWindowIcon(QIcon(QStringLiteral(":/moxtrel.png")));
    mainWindow->installEventFilter(this);
    fixWorkedTodaySize();

    tableModel = new ListViewDelegate(this);
    tableModel->setTableView(ui->projectListView);
    ui->projectListView->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ui->projectListView->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    ui->projectListView->verticalHeader()->hide();
    nameOutlet = new TextOutlet(ui->userName, this);
    memoOutlet = new TextOutlet(ui->memoText, this);
    refreshOutlet = ButtonOutlet(ui->refreshPListText);

    connect(ui->workButton, &QPushButton::clicked, this, [this] { startWorkButton(ui->workButton); });
    connect(ui->signOutButton, &QPushButton::clicked, this, &AppDelegate::onSignOut);
    connect(ui->refreshPListText, &QPushButton::clicked, this, &AppDelegate::refreshPList);
    connect(ui->myAccountButton, &QPushButton::clicked, this, &AppDelegate::goMyAccount);
    connect(ui->homeButton, &QPushButton::clicked, this, &AppDelegate::goKestrave);
    connect(ui->actionCaptureWindow, &QAction::triggered, this, &AppDelegate::openCaptureWindow);
    connect(ui->actionSignOut, &QAction::triggered, this, &AppDelegate::onSignOut);
    connect(ui->actionQuit, &QAction::triggered, this, &AppDelegate::quit);
    connect(ui->actionHome, &QAction::triggered, this, &AppDelegate::goKestrave);
    connect(ui->actionMyAccount, &QAction::triggered, this, &AppDelegate::goMyAccount);
    connect(ui->actionRegister, &QAction::triggered, this, &AppDelegate::onRegister);
    buildTray();
}

AppDelegate::~AppDelegate() {
    removeHooks();
    g_appDelegate = nullptr;
    if (engine)
        engine->stop();
    // The engine's display tasks hold this delegate: run them while it lives.
    QCoreApplication::sendPostedEvents();
    g_app = nullptr;
    g_appBridge = nullptr;
    {
        std::lock_guard lock(g_recordsMutex);
        g_user = nullptr;
        g_projects = nullptr;
        g_activeProject.reset();
    }
}

// The count changes every second while working: a size that fits any count
// keeps each change from laying the whole window out again.
void AppDelegate::fixWorkedTodaySize() {
    QLabel* label = ui->workedTodayText;
    label->ensurePolished();
    const QString shown = label->text();
    QSize widest;
    for (char digit = '0'; digit <= '9'; ++digit) {
        label->setText(QStringLiteral("Time Worked Today : %1%1:%1%1:%1%1 ").arg(QChar::fromLatin1(digit)));
        widest = widest.expandedTo(label->sizeHint());
    }
    label->setText(shown);
    label->setFixedSize(widest);
}

void AppDelegate::buildTray() {
    tray = new QSystemTrayIcon(QIcon(QStringLiteral(":/moxtrel.png")), this);
    tray->setToolTip(QString::fromUtf8(kTitle));
    trayMenu = std::make_unique<QMenu>();
    trayMenu->addAction(QStringLiteral("Show Moxtrel"), this, &AppDelegate::showWindow);
    trayMenu->addAction(QStringLiteral("Capture Window…"), this, &AppDelegate::openCaptureWindow);
    trayMenu->addSeparator();
    trayMenu->addAction(QStringLiteral("Quit"), this, &AppDelegate::quit);
    tray->setContextMenu(trayMenu.get());
    connect(tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger || reason == QSystemTrayIcon::DoubleClick)
            showWindow();
    });
    // Without a tray (plain GNOME) the window title carries the badge alone.
    if (QSystemTrayIcon::isSystemTrayAvailable())
        tray->show();
}

// ---- the launch ----

void AppDelegate::applicationDidFinishLaunching() {
    // 1. The bridge first: the engine's start may already show the day's time.
    bridge = std::make_unique<CAppBridge>(this);
    g_appBridge = bridge.get();
    // 2. The engine, started.
    engine = std::make_unique<CMXApp>();
    g_app = engine.get();
    engine->start();
    // 3. The signed-in user, empty.
    user = std::make_unique<CUser>();
    {
        std::lock_guard lock(g_recordsMutex);
        g_user = user.get();
    }
    // 4. The login form.
    login = new LoginView();
    // 5. The signed-in view, the window's content as the form made it.
    signedInView = mainWindow->centralWidget();
    // 6, 7.
    login->setupControls();
    switchSubViews(login, true);
    // 8. From here on the engine reaches the desktop.
    g_appDelegate = this;
    // 9.
    projects = std::make_unique<CProjects>();
    {
        std::lock_guard lock(g_recordsMutex);
        g_projects = projects.get();
    }
    // 10.
    engine->autoLogin();
    // 11.
    workSession = false;
    idleState = false;
    // 12. Freedesktop notifications are shown whether or not the window is in front.
    // 13. Linux has no accessibility-trust prompt: nothing to do.
    // 14.
    const std::string desktop = DesktopPath();
    platform::systemLog("Desktop Path ------ " + desktop);
    // 15.
    const std::string marker = desktop + "/ksdebug.txt";
    struct stat info {};
    if (::stat(marker.c_str(), &info) == 0 && S_ISREG(info.st_mode))
        debugMarker = marker;
}

std::string AppDelegate::DesktopPath() {
    const std::string fromDirs = desktopFromUserDirs(platform::userConfigFolder() + "/user-dirs.dirs");
    return fromDirs.empty() ? homeFolder() + "/Desktop" : fromDirs;
}

void AppDelegate::applicationShouldTerminate() {
    if (terminated.exchange(true))
        return;
    platform::systemLog("Terminated");
    if (CMXApp* app = g_app.load())
        app->saveDayFileAtQuit();
}

void AppDelegate::quit() {
    applicationShouldTerminate();
    QCoreApplication::quit();
}

bool AppDelegate::windowShouldClose() {
    mainWindow->hide();
    return false;
}

void AppDelegate::showWindow() {
    if (mainWindow->isMinimized())
        mainWindow->showNormal();
    else
        mainWindow->show();
    mainWindow->raise();
    mainWindow->activateWindow();
}

bool AppDelegate::eventFilter(QObject* watched, QEvent* event) {
    if (watched == mainWindow.get() && event->type() == QEvent::Close) {
        event->ignore();
        windowShouldClose();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

// ---- views ----

QWidget* AppDelegate::currentView() const {
    return content ? content->currentWidget() : mainWindow->centralWidget();
}

void AppDelegate::switchSubViews(QWidget* view, bool replace) {
    if (!view)
        return;
    if (!content) {
        // The window's content becomes a stack of the views it switches between;
        // the signed-in view stays alive while the login view is shown.
        QWidget* first = mainWindow->takeCentralWidget();
        content = new QStackedWidget();
        content->setAccessibleName(QStringLiteral("Moxtrel content"));
        if (first)
            content->addWidget(first);
        mainWindow->setCentralWidget(content);
    }
    // The two alpha requests on mainView (0, then 1) leave it opaque: nothing to animate.
    view->setGeometry(signedInView ? signedInView->rect() : QRect());
    if (!replace) {
        view->setParent(signedInView);
        view->show();
        return;
    }
    if (content->indexOf(view) < 0)
        content->addWidget(view);
    content->setCurrentWidget(view);
    if (view == login)
        login->emailText()->setFocus(Qt::OtherFocusReason);
}

void AppDelegate::showMainView() {
    QPointer<AppDelegate> self(this);
    platform::postToMain([self] {
        if (!self || !self->signedInView)
            return;
        self->switchSubViews(self->signedInView, true);
        // Space starts work as soon as the view is shown.
        self->ui->workButton->setFocus(Qt::OtherFocusReason);
    });
}

void AppDelegate::clearLoginForm() {
    if (!login)
        return;
    login->emailText()->setText(QString());
    login->passwordText()->setText(QString());
    login->loginErrorText()->setText(QString());
    login->spinner()->stopAnimation();
}

void AppDelegate::onSignOut() {
    {
        std::lock_guard lock(g_recordsMutex);
        if (CUser* signedIn = g_user.load())
            *signedIn = CUser();
    }
    clearLoginForm();
    switchSubViews(login, true);
}

void AppDelegate::refreshPList() {
    ui->refreshPListText->setText(QStringLiteral("Updating List..."));
    if (CMXApp* app = g_app.load())
        app->requestProjects(engine::userSnapshot());
}

void AppDelegate::openPage(const std::string& relativePath) {
    const auto address = CUtilBridge::siteURL(relativePath);
    if (!address) {
        platform::systemLog("The web base URL does not make a web address for \"" + relativePath + "\"");
        return;
    }
    QDesktopServices::openUrl(QUrl(QString::fromStdString(*address)));
}

void AppDelegate::goKestrave() {
    openPage("");
}

void AppDelegate::goMyAccount() {
    openPage("myaccount");
}

void AppDelegate::onRegister() {
    openPage("jobseekers/stepone");
}

ICaptureController* AppDelegate::screenGrab() {
    return captureController;
}

void AppDelegate::openCaptureWindow() {
    if (captureController)
        captureController->showWindow();
}

// ---- the work session ----

void AppDelegate::armWorkTimer() {
    // On the main service thread, after any tick under way, so a tick that is
    // suspending the session cannot stop the timer this arms.
    if (CMXApp* app = g_app.load())
        app->post([app] { app->armTimer(CMXApp::kWorkTimerId, 1); });
}

void AppDelegate::disarmWorkTimer() {
    if (CMXApp* app = g_app.load())
        app->post([app] { app->disarmTimer(CMXApp::kWorkTimerId); });
}

void AppDelegate::startWorkButton(QObject* sender) {
    if (sender != ui->workButton)
        return;
    if (ui->workButton->text() == QLatin1String("Start Work")) {
        ui->workButton->setText(QStringLiteral("Stop Work"));
        armWorkTimer();
        updateStatusText("Working");
        updateWorkStatusImg("working");
        installHooks();
        workSession = true;
    } else {
        ui->workButton->setText(QStringLiteral("Start Work"));
        disarmWorkTimer();
        updateStatusText("Not Working");
        updateWorkStatusImg("notworking");
        removeHooks();
        workSession = false;
        idleState = false;
    }
}

void AppDelegate::activityHandler() {
    idle.store(0, std::memory_order_relaxed);
    if (idleState.load(std::memory_order_relaxed))
        setActive();
}

void AppDelegate::installHooks() {
    auto handler = [this] {
        activityHandler();
    };
    eventObj = makeGlobalMonitor ? makeGlobalMonitor(handler) : nullptr;
    eventObj2 = std::make_unique<LocalActivityMonitor>(handler);
}

void AppDelegate::removeHooks() {
    eventObj.reset();
    eventObj2.reset();
}

void AppDelegate::setIdle() {
    if (!workSession)
        return;
    if (CMXApp* app = g_app.load())
        app->disarmTimer(CMXApp::kWorkTimerId);
    updateWorkStatusImg("idle");
    updateStatusText("Idle");
    idleState = true;
    ksnotify(kSuspended);
}

void AppDelegate::setActive() {
    if (!workSession)
        return;
    armWorkTimer();
    updateStatusText("Working");
    updateWorkStatusImg("working");
    idleState = false;
    ksnotify(kRestarted);
}

void AppDelegate::ksnotify(const std::string& text) {
    if (notificationSink)
        notificationSink(text);
    else
        platform::systemLog("Notification: " + text);
}

// ---- displays: each through the main queue, in call order ----

void AppDelegate::updateWorkTodayText(const std::string& text) {
    QPointer<AppDelegate> self(this);
    platform::postToMain([self, text] {
        if (!self)
            return;
        self->ui->workedTodayText->setText(QString::fromStdString(text));
        // Linux does not nap applications: the token is only kept.
        self->activityToken = kNapReason;
    });
}

void AppDelegate::updateStatusText(const std::string& text) {
    QPointer<AppDelegate> self(this);
    platform::postToMain([self, text] {
        if (self)
            self->ui->statusText->setText(QString::fromStdString(text));
    });
}

void AppDelegate::updateConnectStatusText(std::string seconds, std::int32_t files) {
    const std::string cut = seconds.substr(0, 5);
    const std::string line = "Last server connection took " + cut + " seconds" + std::string(35, ' ') +
                             std::to_string(files) + " tracking updates left to sync";
    QPointer<AppDelegate> self(this);
    platform::postToMain([self, line] {
        if (self)
            self->ui->connectStatusText->setText(QString::fromUtf8(line.data(), qsizetype(line.size())));
    });
}

void AppDelegate::updateWorkStatusImg(const std::string& imageName) {
    QPointer<AppDelegate> self(this);
    const QString name = QString::fromStdString(imageName);
    platform::postToMain([self, name] {
        if (!self)
            return;
        const QPixmap picture(QStringLiteral(":/") + name + QStringLiteral(".png"));
        if (picture.isNull()) {
            self->ui->workIndImg->clear();
            self->indicatorName.clear();
            return;
        }
        self->ui->workIndImg->setPixmap(picture);
        self->indicatorName = name;
    });
}

void AppDelegate::setBadgeLabel(const std::string& label) {
    QString title = QString::fromUtf8(kTitle);
    if (!label.empty())
        title += QStringLiteral(" — ") + QString::fromStdString(label);
    mainWindow->setWindowTitle(title);
    tray->setToolTip(title);
}

// ---- outlets ----

ILoginViewController* AppDelegate::myLoginViewController() {
    return login;
}
IProjectListController* AppDelegate::listController() {
    return tableModel;
}
IImageView* AppDelegate::userAvatar() {
    return ui->userAvatar;
}
ITextField* AppDelegate::userName() {
    return nameOutlet;
}
ITextField* AppDelegate::memoText() {
    return memoOutlet;
}
QPushButton* AppDelegate::workButton() const {
    return ui->workButton;
}
QLabel* AppDelegate::statusText() const {
    return ui->statusText;
}
QLabel* AppDelegate::workedTodayText() const {
    return ui->workedTodayText;
}
QLabel* AppDelegate::workIndImg() const {
    return ui->workIndImg;
}
QLabel* AppDelegate::connectStatusText() const {
    return ui->connectStatusText;
}
QLabel* AppDelegate::userNameLabel() const {
    return ui->userName;
}
AvatarView* AppDelegate::avatarView() const {
    return ui->userAvatar;
}
QLineEdit* AppDelegate::memoField() const {
    return ui->memoText;
}
QPushButton* AppDelegate::refreshButton() const {
    return ui->refreshPListText;
}
MXListView* AppDelegate::projectListView() const {
    return ui->projectListView;
}

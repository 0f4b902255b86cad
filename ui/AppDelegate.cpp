#include "ui/AppDelegate.h"

#include "bridge/CAppBridge.h"
#include "capture/SOGController.h"
#include "engine/CMXApp.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"
#include "support/CUser.h"
#include "support/CUtilBridge.h"
#include "ui/AvatarView.h"
#include "ui/ListViewDelegate.h"
#include "ui/LoginView.h"
#include "ui/MXListView.h"
#include "ui/ProgressSpinner.h"
#include "ui/ScreenshotAccessLine.h"
#include "ui/TextOutlet.h"
#include "ui/TrayBadge.h"
#include "ui_MainWindow.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QHeaderView>
#include <QMainWindow>
#include <QStackedWidget>
#include <QSystemTrayIcon>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

namespace {

constexpr const char* kNapReason = "Preventing Nap App";
constexpr const char* kStillRunning =
    "Moxtrel is still running: work and uploads go on. Start Moxtrel again to bring its window back.";

} // namespace

// The pictures live in this static library: register them before first use.
// Outside any namespace, as the registration's name lookup needs.
static void loadResources() {
    Q_INIT_RESOURCE(resources);
}

AppDelegate::AppDelegate(QObject* parent)
    : QObject(parent), ui(std::make_unique<Ui::MainWindow>()), mainWindow(std::make_unique<QMainWindow>()),
      session(launch.records(),
              WorkSession::Views{[this](const std::string& text) { updateStatusText(text); },
                                 [this](const std::string& name) { updateWorkStatusImg(name); },
                                 [this](const std::string& title) {
                                     ui->workButton->setText(QString::fromStdString(title));
                                 },
                                 [this](const std::string& text) { ksnotify(text); },
                                 [this] {
                                     workStopped();
                                 }},
              makeGlobalMonitor) {
    loadResources();
    ui->setupUi(mainWindow.get());
    mainWindow->setWindowIcon(TrayBadge::appIcon());
    mainWindow->installEventFilter(this);
    // Whoever asks the application to quit (the session manager at log-out, say) ends the client. Qt's
    // own quit would first ask every window to close and give up on the main window, which only hides.
    if (QCoreApplication* application = QCoreApplication::instance())
        application->installEventFilter(this);
    fixWorkedTodaySize();
    // Placed under the views once the window's content is made (switchSubViews).
    screenshotLine = new ScreenshotAccessLine(mainWindow.get());
    screenshotLine->setContentsMargins(20, 0, 20, 8);
    activityLine = new QLabel(mainWindow.get());
    activityLine->setObjectName(QStringLiteral("activityNoticeText"));
    activityLine->setAccessibleDescription(QStringLiteral("Activity monitor"));
    activityLine->setWordWrap(true);
    activityLine->setTextFormat(Qt::PlainText);
    activityLine->setStyleSheet(QStringLiteral("font-weight: 600;"));
    activityLine->setContentsMargins(20, 0, 20, 8);
    activityLine->hide();

    tableModel = new ListViewDelegate(this);
    tableModel->setRecords(&launch.records());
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
    tray = new TrayBadge(mainWindow.get(), QString::fromUtf8(kTitle),
                         TrayBadge::Actions{[this] { showWindow(); }, [this] { openCaptureWindow(); },
                                            [this] {
                                                quit();
                                            }},
                         this);
}

AppDelegate::~AppDelegate() {
    removeHooks();
    launch.tearDown();
    // The controller may outlive this (in tests): once the engine has stopped asking, it must not ask a
    // session that is gone.
    if (captureController)
        captureController->work = {};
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

// ---- the launch ----

void AppDelegate::applicationDidFinishLaunching() {
    launch.run(this, LaunchSequence::ViewSteps{[this] { showLoginForm(); }, [this] { session.reset(); },
                                               [this] {
                                                   if (captureController)
                                                       captureController->askPermission();
                                               }});
}

void AppDelegate::showLoginForm() {
    // 4. The login form, signing in through the engine.
    login = new LoginView();
    login->signIn = [this](const std::string& email, const std::string& password,
                           const std::string& remember) {
        if (CMXApp* app = launch.records().engine)
            app->login(email, password, remember, false);
    };
    // 5. The signed-in view, the window's content as the form made it.
    signedInView = mainWindow->centralWidget();
    // 6, 7.
    login->setupControls();
    switchSubViews(login, true);
}

std::string AppDelegate::DesktopPath() {
    return LaunchSequence::DesktopPath();
}

void AppDelegate::applicationShouldTerminate() {
    if (terminated.exchange(true))
        return;
    // Nothing is taken once the client is quitting. On the GUI thread, so what waits is dropped now: the
    // event loop may not run again.
    session.end();
    platform::systemLog("Terminated");
    if (CMXApp* app = launch.records().engine)
        app->saveDayFileAtQuit();
}

void AppDelegate::quit() {
    applicationShouldTerminate();
    // exit(), not quit(): quit() first asks every window to close and gives up while one stays shown,
    // and the main window only hides (closing it must not end the work), while the XEmbed tray icon's
    // window stays. exit() also ends a nested loop that runs, such as a question box's.
    QCoreApplication::exit(0);
}

bool AppDelegate::windowShouldClose() {
    mainWindow->hide();
    // Without a tray nothing on the screen shows that the client goes on: say
    // so once, with the way back.
    if (!toldStillRunning && !tray->trayShown()) {
        toldStillRunning = true;
        ksnotify(kStillRunning);
    }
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
    if (event->type() == QEvent::Quit && watched == QCoreApplication::instance()) {
        quit();
        return true;
    }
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
        // Under whichever view is up: the line about screenshots.
        auto* frame = new QWidget();
        auto* column = new QVBoxLayout(frame);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        column->addWidget(content, 1);
        column->addWidget(screenshotLine);
        column->addWidget(activityLine);
        mainWindow->setCentralWidget(frame);
        screenshotLine->showAccess(screenshotAccess);
        activityLine->setText(activityNotice);
        activityLine->setHidden(activityNotice.isEmpty());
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
    const ClientRecords& records = launch.records();
    if (records.user) {
        std::lock_guard lock(*records.mutex);
        *records.user = CUser();
    }
    // The session goes on; a capture of the signed-in worker that still waits for its screen does not,
    // nor do the seconds not yet credited to them.
    session.signedOut();
    if (records.engine)
        records.engine->signedOut();
    clearLoginForm();
    switchSubViews(login, true);
}

void AppDelegate::refreshPList() {
    ui->refreshPListText->setText(QStringLiteral("Updating List..."));
    const ClientRecords& records = launch.records();
    if (!records.engine)
        return;
    CUser user;
    {
        std::lock_guard lock(*records.mutex);
        if (records.user)
            user = *records.user;
    }
    records.engine->requestProjects(user);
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

void AppDelegate::setScreenGrab(SOGController* controller) {
    captureController = controller;
    if (!controller)
        return;
    controller->work = {[this] { return session.stretch(); },
                        [this](std::uint64_t due, bool waited) {
                            return session.whyUnwanted(due, waited);
                        }};
    QPointer<AppDelegate> self(this);
    controller->grabber().watchAccess([self](ScreenGrabber::Access access) {
        if (self)
            self->showScreenshotAccess(access);
    });
}

void AppDelegate::workStopped() {
    // From the work button and the sign-out on the GUI thread, from the suspending tick on the service
    // thread.
    if (QThread::currentThread() == thread()) {
        if (captureController)
            captureController->workStopped();
        return;
    }
    QPointer<AppDelegate> self(this);
    platform::postToMain([self] {
        if (self && self->captureController)
            self->captureController->workStopped();
    });
}

void AppDelegate::showScreenshotAccess(ScreenGrabber::Access access) {
    screenshotAccess = access;
    // Before the window's content is made the line is not placed yet: it shows once it is.
    if (content)
        screenshotLine->showAccess(access);
}

void AppDelegate::showActivityNotice(const std::string& text) {
    QPointer<AppDelegate> self(this);
    platform::postToMain([self, text = QString::fromStdString(text)] {
        if (!self)
            return;
        self->activityNotice = text;
        // Before the window's content is made the line is not placed yet: it shows once it is.
        if (!self->content)
            return;
        self->activityLine->setText(text);
        self->activityLine->setHidden(text.isEmpty());
    });
}

ICaptureController* AppDelegate::screenGrab() {
    return captureController;
}

void AppDelegate::openCaptureWindow() {
    if (captureController)
        captureController->showWindow(mainWindow.get());
}

// ---- the work session ----

void AppDelegate::startWorkButton(QObject* sender) {
    if (sender == ui->workButton)
        session.toggle();
}

void AppDelegate::activityHandler() {
    session.activityHandler();
}

void AppDelegate::installHooks() {
    session.installHooks();
}

void AppDelegate::removeHooks() {
    session.removeHooks();
}

void AppDelegate::setIdle() {
    session.setIdle();
}

void AppDelegate::setActive() {
    session.setActive();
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
    tray->setBadgeLabel(label);
}

QSystemTrayIcon* AppDelegate::trayIcon() const {
    return tray->icon();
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
QLabel* AppDelegate::screenshotAccessText() const {
    return screenshotLine;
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

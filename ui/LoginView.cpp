/*
 * The login form. It wires the button and Enter in either field to onLoginClicked, which hands the
 * fields to the signIn callback. It also turns a label into the registration link and shows the
 * engine's messages. Calls from the engine's threads are posted to the main queue with a QPointer,
 * so a form destroyed before they run drops them.
 */
#include "ui/LoginView.h"

#include "platform/MainQueue.h"
#include "support/CUtilBridge.h"
#include "ui/ProgressSpinner.h"
#include "ui_LoginView.h"

#include <QDesktopServices>
#include <QPointer>

LoginView::LoginView(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::LoginView>()) {
    ui->setupUi(this);
    connect(ui->loginButton, &QPushButton::clicked, this, &LoginView::onLoginClicked);
    // Enter in either field signs in, as the button's key equivalent.
    connect(ui->emailText, &QLineEdit::returnPressed, this, &LoginView::onLoginClicked);
    connect(ui->passwordText, &QLineEdit::returnPressed, this, &LoginView::onLoginClicked);
    connect(ui->createAccountLink, &QLabel::linkActivated, this,
            [](const QString& link) { QDesktopServices::openUrl(QUrl(link)); });
    // Focusing the form puts the cursor in the e-mail field.
    setFocusProxy(ui->emailText);
}

LoginView::~LoginView() = default;

QUrl LoginView::registrationPage() {
    // Without a site URL this is an empty QUrl.
    return QUrl(QString::fromStdString(CUtilBridge::siteURL("jobseekers/stepone").value_or("")));
}

void LoginView::setupControls() {
    QPointer<LoginView> self(this);
    platform::postToMain([self] {
        if (self)
            self->setHyperlinkWithTextField(self->ui->createAccountLink);
    });
}

void LoginView::setHyperlinkWithTextField(QLabel* field) {
    if (!field)
        return;
    field->setTextFormat(Qt::RichText);
    field->setTextInteractionFlags(Qt::TextBrowserInteraction);
    field->setOpenExternalLinks(false);
    field->setText(hyperlinkFromString(QStringLiteral("Create New Account?"), registrationPage()));
}

QString LoginView::hyperlinkFromString(const QString& text, const QUrl& url) {
    // Both parts are HTML-escaped, so an "&" in the URL's query or in the text becomes "&amp;" and
    // cannot break the markup.
    return QStringLiteral("<a href=\"%1\" style=\"color:#0000ff; text-decoration:underline;\">%2</a>")
        .arg(url.toString(QUrl::FullyEncoded).toHtmlEscaped(), text.toHtmlEscaped());
}

void LoginView::onLoginClicked() {
    const std::string email = ui->emailText->text().toUtf8().toStdString();
    const std::string password = ui->passwordText->text().toUtf8().toStdString();
    // The flag travels as text, "1" when the box is checked and "0" otherwise.
    const std::string remember = ui->autologinCheck->checkState() == Qt::Checked ? "1" : "0";
    if (signIn)
        signIn(email, password, remember);
}

void LoginView::onLoginMessage(const std::string& text) {
    QPointer<LoginView> self(this);
    // Converted before posting, so the task holds its own copy of the message.
    const QString message = QString::fromStdString(text);
    platform::postToMain([self, message] {
        if (self)
            self->ui->loginErrorText->setText(message);
    });
}

IProgressIndicator* LoginView::loginProgress() {
    // The same spinner widget that spinner returns, handed to the engine as its progress
    // indicator.
    return ui->loginProgress;
}

QLineEdit* LoginView::emailText() const {
    return ui->emailText;
}
QLineEdit* LoginView::passwordText() const {
    return ui->passwordText;
}
QCheckBox* LoginView::autologinCheck() const {
    return ui->autologinCheck;
}
QPushButton* LoginView::loginButton() const {
    return ui->loginButton;
}
QLabel* LoginView::loginErrorText() const {
    return ui->loginErrorText;
}
ProgressSpinner* LoginView::spinner() const {
    return ui->loginProgress;
}
QLabel* LoginView::createAccountLink() const {
    return ui->createAccountLink;
}

#pragma once

#include "bridge/DesktopControls.h"

#include <QString>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class ProgressSpinner;

namespace Ui {
class LoginView;
}

// The login form: e-mail, password, "remember" check box, the message line the
// engine feeds, its spinner and the registration link.
class LoginView : public QWidget, public ILoginViewController {
    Q_OBJECT

public:
    explicit LoginView(QWidget* parent = nullptr);
    ~LoginView() override;

    // Prepares the link once the launch has returned (through the main queue).
    void setupControls();
    // GUI thread: the field becomes the registration link.
    void setHyperlinkWithTextField(QLabel* field);
    // "Create New Account?" in the standard blue, underlined once, linking to the URL.
    static QString hyperlinkFromString(const QString& text, const QUrl& url);
    // The web base URL followed by "jobseekers/stepone".
    static QUrl registrationPage();

    // Any thread.
    void onLoginMessage(const std::string& text) override;
    IProgressIndicator* loginProgress() override;

    QLineEdit* emailText() const;
    QLineEdit* passwordText() const;
    QCheckBox* autologinCheck() const;
    QPushButton* loginButton() const;
    QLabel* loginErrorText() const;
    ProgressSpinner* spinner() const;
    QLabel* createAccountLink() const;

    // Receives the e-mail, the password as typed and the remember flag ("1" or
    // "0"); the launch hands it the engine's sign-in. Empty: nothing is sent.
    std::function<void(const std::string&, const std::string&, const std::string&)> signIn;

public slots:
    void onLoginClicked();

private:
    std::unique_ptr<Ui::LoginView> ui;
};

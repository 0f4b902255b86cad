#pragma once

#include <string>

// Controls of the desktop that the core sends messages to. Unless a method
// says otherwise it must run on the GUI thread: the core hands such messages
// to the main queue (platform/MainQueue.h).

class ICaptureController {
public:
    virtual ~ICaptureController() = default;
    // The main service thread, in the tick that finds a capture due, before
    // that tick may suspend the session: the capture belongs to the work going
    // on now, which the next grabScreenShot follows.
    virtual void captureDue() = 0;
    // Any thread; returns at once and takes the screenshot later.
    virtual void grabScreenShot() = 0;
};

class IProgressIndicator {
public:
    virtual ~IProgressIndicator() = default;
    virtual void startAnimation() = 0;
    virtual void stopAnimation() = 0;
};

class ILoginViewController {
public:
    virtual ~ILoginViewController() = default;
    // Any thread; hands its effect to the main queue itself.
    virtual void onLoginMessage(const std::string& text) = 0;
    // Any thread; the spinner of the login form.
    virtual IProgressIndicator* loginProgress() = 0;
};

class IProjectListController {
public:
    virtual ~IProjectListController() = default;
    // Any thread; hand their work to the main queue when called elsewhere.
    virtual void clearTable() = 0;
    virtual void addProject(const std::string& jobName, const std::string& status) = 0;
};

class IButton {
public:
    virtual ~IButton() = default;
    virtual void setTitle(const std::string& title) = 0;
};

class IImageView {
public:
    virtual ~IImageView() = default;
    // An image that refers to the address; loaded when first drawn. Empty: no image.
    virtual void setImageURL(const std::string& url) = 0;
};

class ITextField {
public:
    virtual ~ITextField() = default;
    virtual void setStringValue(const std::string& text) = 0;
    // Any thread, without waiting for the GUI thread: the field's latest text.
    virtual std::string stringValue() const = 0;
};

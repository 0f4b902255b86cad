#include "capture/SOGController.h"

#include "capture/CaptureWindow.h"
#include "capture/RootWindowGrabber.h"
#include "capture/SingleWindowChoice.h"
#include "capture/WindowArrayController.h"
#include "capture/WindowListController.h"
#include "platform/MainQueue.h"

#include "ui_CaptureWindow.h"

#include <QLabel>
#include <QScreen>

namespace {

constexpr SOGController::Toggle kToggles[] = {
    SOGController::Toggle::OffscreenWindows, SOGController::Toggle::DesktopWindows,
    SOGController::Toggle::FramingEffects,   SOGController::Toggle::OpaqueImage,
    SOGController::Toggle::ShadowsOnly,      SOGController::Toggle::TightFit,
};

void setBit(std::uint32_t& options, std::uint32_t bit, bool on) {
    options = on ? options | bit : options & ~bit;
}

} // namespace

SOGController::SOGController(ScreenCapture::EngineLookup engine, std::string displayName,
                             std::unique_ptr<ScreenGrabber> grabber, QObject* parent)
    : QObject(parent), captureWindow(std::make_unique<CaptureWindow>()),
      view(captureWindow->form().outputView),
      screen(std::make_unique<ScreenCapture>(grabber ? std::move(grabber)
                                                     : std::make_unique<RootWindowGrabber>(displayName),
                                             std::move(engine))),
      windows(std::make_unique<WindowListController>(std::move(displayName))),
      choice(std::make_unique<SingleWindowChoice>(captureWindow->form().singleWindow)) {
    Ui::CaptureWindow& form = captureWindow->form();
    form.windowTable->setModel(arrayController()->model());
    form.windowTable->setSelectionModel(arrayController()->selectionModel());
    for (const Toggle which : kToggles) {
        QCheckBox* sender = box(which);
        connect(sender, &QCheckBox::clicked, this, [this, which, sender] { toggle(which, sender); });
    }
    connect(choice.get(), &SingleWindowChoice::rowChosen, this, &SOGController::updateSingleWindowOption);
    connect(form.refreshButton, &QPushButton::clicked, this, &SOGController::refreshWindowList);
}

SOGController::~SOGController() {
    if (observing)
        disconnect(arrayController(), &WindowArrayController::selectionIndexesChanged, this,
                   &SOGController::selectionIndexesChanged);
}

WindowArrayController* SOGController::arrayController() const {
    return windows->arrayController();
}

QCheckBox* SOGController::box(Toggle which) const {
    Ui::CaptureWindow& form = captureWindow->form();
    switch (which) {
    case Toggle::OffscreenWindows:
        return form.listOffscreenWindows;
    case Toggle::DesktopWindows:
        return form.listDesktopWindows;
    case Toggle::FramingEffects:
        return form.imageFramingEffects;
    case Toggle::OpaqueImage:
        return form.imageOpaqueImage;
    case Toggle::ShadowsOnly:
        return form.imageShadowsOnly;
    case Toggle::TightFit:
        return form.imageTightFit;
    }
    return nullptr;
}

int SOGController::buttonState(const QAbstractButton* button) {
    const auto* box = qobject_cast<const QCheckBox*>(button);
    if (box && box->checkState() == Qt::PartiallyChecked)
        return -1;
    return button && button->isChecked() ? 1 : 0;
}

void SOGController::readState(Toggle which, const QAbstractButton* sender) {
    using namespace platform;
    // The list boxes count any state but 0 as checked; the image boxes only 1.
    const int state = buttonState(sender);
    switch (which) {
    case Toggle::OffscreenWindows:
        setBit(listOptions, WindowListOption::OnScreenOnly, state == 0);
        break;
    case Toggle::DesktopWindows:
        setBit(listOptions, WindowListOption::ExcludeDesktopElements, state == 0);
        break;
    case Toggle::FramingEffects:
        setBit(imageOptions, WindowImageOption::BoundsIgnoreFraming, state == 1);
        break;
    case Toggle::OpaqueImage:
        setBit(imageOptions, WindowImageOption::ShouldBeOpaque, state == 1);
        break;
    case Toggle::ShadowsOnly:
        setBit(imageOptions, WindowImageOption::OnlyShadows, state == 1);
        break;
    case Toggle::TightFit:
        imageBounds = state == 1 ? WindowRect::null() : WindowRect::infinite();
        break;
    }
}

void SOGController::toggle(Toggle which, QAbstractButton* sender) {
    readState(which, sender);
    if (which == Toggle::OffscreenWindows || which == Toggle::DesktopWindows)
        updateWindowList();
    updateImageWithSelection();
}

void SOGController::awakeFromNib() {
    listOptions = 0;
    imageOptions = 0;
    for (const Toggle which : kToggles)
        readState(which, box(which));
    singleWindowListOptions = singleWindowOption();
    if (!observing) {
        connect(arrayController(), &WindowArrayController::selectionIndexesChanged, this,
                &SOGController::selectionIndexesChanged);
        observing = true;
    }
    // Bringing the window to the front waits for showWindow: the worker opens it from the menu.
    platform::postToMain([this] { refreshWindowList(); });
    platform::postToMain([this] { createLaunchShot(); });
}

void SOGController::showWindow(const QWidget* beside) {
    if (beside && beside->screen() && !captureWindow->isVisible()) {
        // Its frame is not known before it is shown: the one beside has the same decorations.
        const QRect inner = beside->geometry(), outer = beside->frameGeometry();
        const QMargins frame(inner.left() - outer.left(), inner.top() - outer.top(),
                             outer.right() - inner.right(), outer.bottom() - inner.bottom());
        captureWindow->fitInto(beside->screen()->availableGeometry(), frame);
    }
    // Before it covers any window whose shot the worker may take.
    windows->keepWindowContents();
    captureWindow->show();
    captureWindow->raise();
    captureWindow->activateWindow();
}

void SOGController::updateWindowList() {
    windows->updateWindowList(listOptions);
}

void SOGController::updateImageWithSelection() {
    const QList<WindowRow> selected = arrayController()->selectedObjects();
    if (selected.isEmpty())
        setOutputImage(QImage());
    else if (selected.size() == 1)
        createSingleWindowShot(selected.front().value("windowID").toUInt());
    else
        createMultiWindowShot(selected);
}

QImage SOGController::singleWindowImage(std::uint32_t windowId) {
    return windows->singleWindowImage(imageBounds, singleWindowListOptions, windowId, imageOptions);
}

QImage SOGController::multiWindowImage(const std::vector<std::uint32_t>& windowIds) {
    return windows->multiWindowImage(imageBounds, windowIds, imageOptions);
}

void SOGController::createSingleWindowShot(std::uint32_t windowId) {
    const QImage image = singleWindowImage(windowId);
    emit windowShotTaken(image);
    setOutputImage(image, CCaptureStore::Shot::Window);
}

void SOGController::createMultiWindowShot(const QList<WindowRow>& selected) {
    const QImage image = multiWindowImage(WindowListController::newWindowListFromSelection(selected));
    emit windowShotTaken(image);
    setOutputImage(image, CCaptureStore::Shot::Window);
}

std::uint32_t SOGController::singleWindowOption() const {
    using namespace platform::WindowListOption;
    switch (choice->selectedRow()) {
    case 0:
        return OnScreenAboveWindow;
    case 1:
        return OnScreenAboveWindow | IncludingWindow;
    case 2:
        return IncludingWindow;
    case 3:
        return OnScreenBelowWindow | IncludingWindow;
    case 4:
        return OnScreenBelowWindow;
    default:
        return All;
    }
}

void SOGController::selectionIndexesChanged() {
    choice->setEnabled(arrayController()->selectionIndexes().size() < 2);
    updateImageWithSelection();
}

void SOGController::updateSingleWindowOption() {
    singleWindowListOptions = singleWindowOption();
    updateImageWithSelection();
}

void SOGController::refreshWindowList() {
    updateWindowList();
    updateImageWithSelection();
}

void SOGController::captureDue() {
    dueIn = work ? work.stretch() : kNotDue;
}

void SOGController::grabScreenShot() {
    ScreenGrabber::Wanted wanted;
    // The stretch it fell due in, as the tick found it; asked without captureDue: the one going on now.
    std::uint64_t due = dueIn.exchange(kNotDue);
    if (work) {
        if (due == kNotDue)
            due = work.stretch();
        wanted = [this, due](bool waited) -> std::string {
            // No session to follow any more: its owner has gone with the client.
            return work ? work.whyUnwanted(due, waited) : "quit";
        };
    }
    platform::postToMain([this, wanted = std::move(wanted)] { createScreenShot(wanted); });
}

void SOGController::createScreenShot(ScreenGrabber::Wanted wanted) {
    // The image may lie in the grabber's memory: it is done with before the next grab.
    screen->grab([this](const QImage& image) { setOutputImage(image); }, std::move(wanted));
}

void SOGController::createLaunchShot() {
    screen->grab([this](const QImage& image) {
        if (image.isNull())
            view->clear();
    });
}

void SOGController::workStopped() {
    screen->grabber().dropUnwanted();
}

void SOGController::askPermission() {
    screen->grabber().askPermission({});
}

void SOGController::setOutputImage(const QImage& image, CCaptureStore::Shot shot) {
    if (image.isNull()) {
        view->clear();
        return;
    }
    screen->store(image, shot);
}

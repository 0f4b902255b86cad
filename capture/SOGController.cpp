#include "capture/SOGController.h"

#include "capture/CaptureWindow.h"
#include "capture/PngEncoder.h"
#include "capture/RootWindowGrabber.h"
#include "capture/SingleWindowChoice.h"
#include "capture/WindowArrayController.h"
#include "capture/WindowRowsContext.h"
#include "engine/CMXApp.h"
#include "engine/Globals.h"
#include "platform/MainQueue.h"
#include "platform/SystemLog.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11WindowList.h"
#include "platform/x11/X11WindowShot.h"

#include "ui_CaptureWindow.h"

#include <QLabel>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <malloc.h>

struct SOGController::WindowServer {
    explicit WindowServer(std::string displayName)
        : display(std::move(displayName), "Window list"), list(display), shot(display, list) {}
    platform::X11Display display;
    platform::X11WindowList list;
    platform::X11WindowShot shot;
};

namespace {

QImage toImage(const platform::WindowImage& shot) {
    if (shot.isNull() || shot.width <= 0 || shot.height <= 0)
        return {};
    QImage image(shot.width, shot.height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    const size_t rowBytes = static_cast<size_t>(shot.width) * 4;
    for (int y = 0; y < shot.height; ++y)
        std::memcpy(image.scanLine(y), shot.pixels.data() + static_cast<size_t>(y) * shot.width, rowBytes);
    return image;
}

void setBit(std::uint32_t& options, std::uint32_t bit, bool on) {
    options = on ? options | bit : options & ~bit;
}

} // namespace

void appendWindowRow(const platform::WindowInfo& window, WindowRowsContext* context) {
    if (window.sharingState == platform::WindowSharing::None)
        return;
    // X leaves _NET_WM_PID to the client: a window without it shows "?".
    const QString pid = window.ownerPid ? QString::number(*window.ownerPid) : QStringLiteral("?");
    WindowRow row;
    row.insert("applicationName", window.ownerName
                                      ? QString::fromStdString(*window.ownerName) + " (" + pid + ")"
                                      : "((unknown)) (" + pid + ")");
    row.insert("windowOrigin", QString::asprintf("%.0f/%.0f", window.bounds.x, window.bounds.y));
    row.insert("windowSize", QString::asprintf("%.0f*%.0f", window.bounds.width, window.bounds.height));
    row.insert("windowID", QVariant::fromValue<uint>(window.number));
    row.insert("windowLevel", QVariant::fromValue<int>(window.layer));
    row.insert("windowOrder", QVariant::fromValue<qint32>(context->order));
    context->order += 1;
    context->rows->append(std::move(row));
}

SOGController::SOGController(std::string displayName, QObject* parent)
    : QObject(parent), captureWindow(std::make_unique<CaptureWindow>()),
      view(captureWindow->form().outputView), screen(std::make_unique<RootWindowGrabber>(displayName)),
      rows(std::make_unique<WindowArrayController>()),
      choice(std::make_unique<SingleWindowChoice>(captureWindow->form().singleWindow)),
      windows(std::make_unique<WindowServer>(std::move(displayName))) {
    Ui::CaptureWindow& form = captureWindow->form();
    form.windowTable->setModel(rows->model());
    form.windowTable->setSelectionModel(rows->selectionModel());
    const auto action = [this](QCheckBox* box, void (SOGController::*toggle)(QAbstractButton*)) {
        connect(box, &QCheckBox::clicked, this, [this, box, toggle] { (this->*toggle)(box); });
    };
    action(form.listOffscreenWindows, &SOGController::toggleOffscreenWindows);
    action(form.listDesktopWindows, &SOGController::toggleDesktopWindows);
    action(form.imageFramingEffects, &SOGController::toggleFramingEffects);
    action(form.imageOpaqueImage, &SOGController::toggleOpaqueImage);
    action(form.imageShadowsOnly, &SOGController::toggleShadowsOnly);
    action(form.imageTightFit, &SOGController::toggleTightFit);
    connect(choice.get(), &SingleWindowChoice::rowChosen, this, &SOGController::updateSingleWindowOption);
    connect(form.refreshButton, &QPushButton::clicked, this, &SOGController::refreshWindowList);
}

SOGController::~SOGController() {
    if (observing)
        disconnect(rows.get(), &WindowArrayController::selectionIndexesChanged, this,
                   &SOGController::selectionIndexesChanged);
}

QCheckBox* SOGController::listOffscreenWindows() const {
    return captureWindow->form().listOffscreenWindows;
}
QCheckBox* SOGController::listDesktopWindows() const {
    return captureWindow->form().listDesktopWindows;
}
QCheckBox* SOGController::imageFramingEffects() const {
    return captureWindow->form().imageFramingEffects;
}
QCheckBox* SOGController::imageOpaqueImage() const {
    return captureWindow->form().imageOpaqueImage;
}
QCheckBox* SOGController::imageShadowsOnly() const {
    return captureWindow->form().imageShadowsOnly;
}
QCheckBox* SOGController::imageTightFit() const {
    return captureWindow->form().imageTightFit;
}

int SOGController::buttonState(const QAbstractButton* button) {
    const auto* box = qobject_cast<const QCheckBox*>(button);
    if (box && box->checkState() == Qt::PartiallyChecked)
        return -1;
    return button && button->isChecked() ? 1 : 0;
}

void SOGController::awakeFromNib() {
    using namespace platform;
    listOptions = 0;
    if (buttonState(listOffscreenWindows()) == 0)
        listOptions |= WindowListOption::OnScreenOnly;
    if (buttonState(listDesktopWindows()) == 0)
        listOptions |= WindowListOption::ExcludeDesktopElements;
    imageOptions = 0;
    if (buttonState(imageFramingEffects()) == 1)
        imageOptions |= WindowImageOption::BoundsIgnoreFraming;
    if (buttonState(imageOpaqueImage()) == 1)
        imageOptions |= WindowImageOption::ShouldBeOpaque;
    if (buttonState(imageShadowsOnly()) == 1)
        imageOptions |= WindowImageOption::OnlyShadows;
    singleWindowListOptions = singleWindowOption();
    imageBounds = buttonState(imageTightFit()) == 1 ? WindowRect::null() : WindowRect::infinite();
    if (!observing) {
        connect(rows.get(), &WindowArrayController::selectionIndexesChanged, this,
                &SOGController::selectionIndexesChanged);
        observing = true;
    }
    // Bringing the window to the front waits for showWindow: the worker opens it from the menu.
    platform::postToMain([this] { refreshWindowList(); });
    platform::postToMain([this] { createScreenShot(); });
}

void SOGController::showWindow() {
    captureWindow->show();
    captureWindow->raise();
    captureWindow->activateWindow();
}

void SOGController::updateWindowList() {
    const platform::WindowList list = windows->list.copyWindowInfo(listOptions);
    QList<WindowRow> listed;
    WindowRowsContext context{&listed, 0};
    for (const platform::WindowInfo& window : list.windows)
        appendWindowRow(window, &context);
    rows->setContent(std::move(listed));
}

void SOGController::updateImageWithSelection() {
    const QList<WindowRow> selected = rows->selectedObjects();
    if (selected.isEmpty())
        setOutputImage(QImage());
    else if (selected.size() == 1)
        createSingleWindowShot(selected.front().value("windowID").toUInt());
    else
        createMultiWindowShot(selected);
}

std::vector<std::uint32_t> SOGController::newWindowListFromSelection(QList<WindowRow> selected) {
    std::stable_sort(selected.begin(), selected.end(), [](const WindowRow& a, const WindowRow& b) {
        return a.value("windowOrder").toInt() < b.value("windowOrder").toInt();
    });
    std::vector<std::uint32_t> ids;
    ids.reserve(static_cast<size_t>(selected.size()));
    for (const WindowRow& row : selected)
        ids.push_back(row.value("windowID").toUInt());
    return ids;
}

QImage SOGController::singleWindowImage(std::uint32_t windowId) {
    return toImage(windows->shot.createImage(imageBounds, singleWindowListOptions, windowId, imageOptions));
}

QImage SOGController::multiWindowImage(const std::vector<std::uint32_t>& windowIds) {
    return toImage(windows->shot.createImageFromArray(imageBounds, windowIds, imageOptions));
}

void SOGController::createSingleWindowShot(std::uint32_t windowId) {
    const QImage image = singleWindowImage(windowId);
    emit windowShotTaken(image);
    setOutputImage(image);
}

void SOGController::createMultiWindowShot(const QList<WindowRow>& selected) {
    const QImage image = multiWindowImage(newWindowListFromSelection(selected));
    emit windowShotTaken(image);
    setOutputImage(image);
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
    choice->setEnabled(rows->selectionIndexes().size() < 2);
    updateImageWithSelection();
}

void SOGController::toggleOffscreenWindows(QAbstractButton* sender) {
    setBit(listOptions, platform::WindowListOption::OnScreenOnly, buttonState(sender) == 0);
    refreshWindowList();
}

void SOGController::toggleDesktopWindows(QAbstractButton* sender) {
    setBit(listOptions, platform::WindowListOption::ExcludeDesktopElements, buttonState(sender) == 0);
    refreshWindowList();
}

void SOGController::toggleFramingEffects(QAbstractButton* sender) {
    setBit(imageOptions, platform::WindowImageOption::BoundsIgnoreFraming, buttonState(sender) == 1);
    updateImageWithSelection();
}

void SOGController::toggleOpaqueImage(QAbstractButton* sender) {
    setBit(imageOptions, platform::WindowImageOption::ShouldBeOpaque, buttonState(sender) == 1);
    updateImageWithSelection();
}

void SOGController::toggleShadowsOnly(QAbstractButton* sender) {
    setBit(imageOptions, platform::WindowImageOption::OnlyShadows, buttonState(sender) == 1);
    updateImageWithSelection();
}

void SOGController::toggleTightFit(QAbstractButton* sender) {
    imageBounds = buttonState(sender) == 1 ? platform::WindowRect::null() : platform::WindowRect::infinite();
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

void SOGController::grabScreenShot() {
    platform::postToMain([this] { createScreenShot(); });
}

void SOGController::createScreenShot() {
    // The image may lie in the grabber's shared segment: it is done with before the next grab.
    setOutputImage(screen->grab());
    // The frame-sized buffers of the scaling and encoding are not needed for ten minutes:
    // give their pages back rather than keep them resident.
    malloc_trim(0);
}

void SOGController::setOutputImage(const QImage& image) {
    if (image.isNull()) {
        view->clear();
        return;
    }
    auto images = std::make_shared<const CCaptureStore::Images>(encodeImages(image));
    if (images->full.empty() || images->preview.empty() || images->thumbnail.empty()) {
        platform::systemLog("Screen capture dropped: its images could not be encoded");
        return;
    }
    CMXApp* app = g_app.load();
    if (!app)
        return;
    app->post([app, images] { CCaptureStore::store(*app, *images); });
}

CCaptureStore::Images SOGController::encodeImages(const QImage& image) {
    PngEncoder encoder;
    std::string encoded[3];
    for (int i = 0; i < 3; ++i) {
        const double width = kWidths[i];
        // Each from the captured image itself, never from a reduction.
        const QImage scaled = scaleImage(image, width, image.height() * width / image.width());
        encoded[i] = encoder.encode(scaled, kLevels[i]);
    }
    return {std::move(encoded[0]), std::move(encoded[1]), std::move(encoded[2])};
}

QImage SOGController::scaleImage(const QImage& source, double width, double height) {
    if (source.isNull() || !(width > 0) || !(height > 0))
        return {};
    const double sw = source.width(), sh = source.height();
    if (width == sw && height == sh)
        return source;
    const int tw = static_cast<int>(std::max(1L, std::lround(width)));
    const int th = static_cast<int>(std::max(1L, std::lround(height)));

    // The fitting scale: the smaller of the two, in single precision; any
    // difference it makes is far below a pixel.
    const float sx = static_cast<float>(width / sw), sy = static_cast<float>(height / sh);
    const float s = std::min(sx, sy);
    const double dw = s * sw, dh = s * sh;
    double x = 0, y = 0;
    if (sy > sx)
        y = (height - dh) * 0.5;
    else if (sx > sy)
        x = (width - dw) * 0.5;

    // Within a pixel of the bitmap on both axes: the picture fills it, with no blank seam.
    if (std::abs(dw - tw) < 1.0 && std::abs(dh - th) < 1.0)
        return source.scaled(tw, th, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);

    const int x0 = std::clamp(static_cast<int>(std::lround(x)), 0, tw - 1);
    const int y0 = std::clamp(static_cast<int>(std::lround(y)), 0, th - 1);
    const int x1 = std::clamp(static_cast<int>(std::lround(x + dw)), x0 + 1, tw);
    const int y1 = std::clamp(static_cast<int>(std::lround(y + dh)), y0 + 1, th);
    QImage canvas(tw, th, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    QPainter painter(&canvas);
    painter.drawImage(x0, y0,
                      source.scaled(x1 - x0, y1 - y0, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
    painter.end();
    return canvas;
}

#include "capture/WindowListController.h"

#include "capture/WindowRowsContext.h"
#include "platform/x11/X11Display.h"
#include "platform/x11/X11WindowList.h"
#include "platform/x11/X11WindowShot.h"

#include <algorithm>
#include <cstring>

struct WindowListController::WindowServer {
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

WindowListController::WindowListController(std::string displayName)
    : windows(std::make_unique<WindowServer>(std::move(displayName))) {}

WindowListController::~WindowListController() = default;

void WindowListController::keepWindowContents() {
    windows->shot.redirect();
}

void WindowListController::updateWindowList(std::uint32_t listOptions) {
    const platform::WindowList list = windows->list.copyWindowInfo(listOptions);
    QList<WindowRow> listed;
    WindowRowsContext context{&listed, 0};
    for (const platform::WindowInfo& window : list.windows)
        appendWindowRow(window, &context);
    rows.setContent(std::move(listed));
}

std::vector<std::uint32_t> WindowListController::newWindowListFromSelection(QList<WindowRow> selected) {
    std::stable_sort(selected.begin(), selected.end(), [](const WindowRow& a, const WindowRow& b) {
        return a.value("windowOrder").toInt() < b.value("windowOrder").toInt();
    });
    std::vector<std::uint32_t> ids;
    ids.reserve(static_cast<size_t>(selected.size()));
    for (const WindowRow& row : selected)
        ids.push_back(row.value("windowID").toUInt());
    return ids;
}

QImage WindowListController::singleWindowImage(const platform::WindowRect& bounds, std::uint32_t listOption,
                                               std::uint32_t windowId, std::uint32_t imageOptions) {
    return toImage(windows->shot.createImage(bounds, listOption, windowId, imageOptions));
}

QImage WindowListController::multiWindowImage(const platform::WindowRect& bounds,
                                              const std::vector<std::uint32_t>& windowIds,
                                              std::uint32_t imageOptions) {
    return toImage(windows->shot.createImageFromArray(bounds, windowIds, imageOptions));
}

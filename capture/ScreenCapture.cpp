#include "capture/ScreenCapture.h"

#include "capture/PngEncoder.h"
#include "engine/CMXApp.h"
#include "platform/SystemLog.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

#include <malloc.h>

ScreenCapture::ScreenCapture(std::unique_ptr<ScreenGrabber> grabber, EngineLookup engineLookup)
    : source(std::move(grabber)), engine(std::move(engineLookup)) {}

void ScreenCapture::grab(std::function<void(const QImage&)> show, ScreenGrabber::Wanted wanted) {
    source->start(
        [show = std::move(show)](ScreenGrab grabbed) {
            show(grabbed.image);
            // The frame-sized buffers of the scaling and encoding are not needed for ten minutes:
            // give their pages back rather than keep them resident.
            malloc_trim(0);
        },
        std::move(wanted));
}

void ScreenCapture::store(const QImage& image, CCaptureStore::Shot shot) const {
    auto images = std::make_shared<const CCaptureStore::Images>(encodeImages(image));
    if (images->full.empty() || images->preview.empty() || images->thumbnail.empty()) {
        platform::systemLog("Screen capture dropped: its images could not be encoded");
        return;
    }
    CMXApp* app = engine ? engine() : nullptr;
    if (!app)
        return;
    app->post([app, images, shot] { CCaptureStore::store(*app, *images, shot); });
}

CCaptureStore::Images ScreenCapture::encodeImages(const QImage& image) {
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

QImage ScreenCapture::scaleImage(const QImage& source, double width, double height) {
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

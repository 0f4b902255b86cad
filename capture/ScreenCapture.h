#pragma once

#include "capture/ScreenGrabber.h"
#include "engine/CCaptureStore.h"

#include <QImage>

#include <functional>
#include <memory>

class CMXApp;

// The image half of every capture, on the GUI thread: the full-screen grab,
// the three scaled PNG encodings, and the hand-off of their storing to the
// engine's main service thread.
class ScreenCapture {
public:
    // The engine to store into; null while there is none yet (nothing is stored then).
    using EngineLookup = std::function<CMXApp*()>;

    static constexpr int kWidths[3] = {1080, 500, 180};
    // zlib levels for the three: within a few per cent of Qt's default files
    // (level 6) at a fraction of the time; the thumbnail's fine detail needs
    // the lazy matching that starts at level 4, which costs little at its size.
    static constexpr int kLevels[3] = {3, 3, 4};

    ScreenCapture(std::unique_ptr<ScreenGrabber> grabber, EngineLookup engine);
    ScreenCapture(const ScreenCapture&) = delete;
    ScreenCapture& operator=(const ScreenCapture&) = delete;

    // Starts a full-screen grab; `show` gets the image, null when there is
    // none or it is no longer wanted, now or later (ScreenGrabber). The
    // frame-sized buffers of the scaling and encoding are given back once
    // `show` has returned.
    void grab(std::function<void(const QImage&)> show, ScreenGrabber::Wanted wanted = {});
    // Encodes a non-null image at the three widths and, once the engine
    // exists, posts its storing there. The caller keeps the image.
    void store(const QImage& image, CCaptureStore::Shot shot = CCaptureStore::Shot::Screen) const;

    ScreenGrabber& grabber() const { return *source; }

    // The image fitted whole into width x height, centred on the axis with room
    // to spare; the bitmap is the size rounded to whole pixels (halves up), and
    // a picture that misses that size by less than a pixel fills it. Equal
    // sizes: the source itself, unscaled.
    static QImage scaleImage(const QImage& source, double width, double height);
    // PNG data of the image at the three widths, each height H x w / W.
    static CCaptureStore::Images encodeImages(const QImage& image);

private:
    std::unique_ptr<ScreenGrabber> source;
    EngineLookup engine;
};

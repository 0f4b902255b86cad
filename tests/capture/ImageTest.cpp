#include "capture/PngEncoder.h"
#include "capture/SOGController.h"
#include "tests/common/TestEnv.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QRandomGenerator>

#include <cstdio>
#include <functional>
#include <sys/wait.h>

namespace {

QImage filled(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

QImage generated(int width, int height, QImage::Format format, const std::function<QRgb(int, int)>& pixel) {
    QImage image(width, height, format);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, pixel(x, y));
    return image;
}

// Gradients with grain, as a photo on the screen.
QImage noisyPhoto(int width, int height) {
    QRandomGenerator random(7);
    return generated(width, height, QImage::Format_RGB32, [&](int x, int y) {
        const int grain = static_cast<int>(random.bounded(24));
        return qRgb((x * 255 / width + grain) % 256, (y * 255 / height + grain) % 256, (x + y + grain) % 256);
    });
}

QImage withAlpha(int width, int height) {
    return generated(width, height, QImage::Format_ARGB32,
                     [](int x, int y) { return qRgba(x % 256, y % 256, 90, (x * y) % 256); });
}

// Every other pixel black and white: any resampling would blur it.
QImage checkerboard(int width, int height) {
    return generated(width, height, QImage::Format_RGB32,
                     [](int x, int y) { return (x + y) % 2 ? qRgb(255, 255, 255) : qRgb(0, 0, 0); });
}

TEST(ScaleImage, FitsThePictureWholeIntoTheRoundedBitmapCentredWhereThereIsRoom) {
    struct Probe {
        int x, y;
        int alpha; // 0: blank; 255: the picture
    };
    struct Row {
        const char* what;
        QImage source;
        double width, height;
        QSize size;
        std::vector<Probe> probes;
    };
    // clang-format off
    const Row rows[] = {
        // 312.5 rounds to 313; the picture fills the last row too, no blank seam.
        {"a fractional height", filled(2880, 1800, Qt::white), 500, 312.5, {500, 313},
         {{250, 0, 255}, {250, 312, 255}, {499, 312, 255}}},
        {"a portrait reduction", filled(1080, 1920, Qt::white), 500, 1920 * 500.0 / 1080, {500, 889},
         {{0, 888, 255}}},
        {"room above and below", filled(200, 100, Qt::white), 200, 200, {200, 200},
         {{100, 10, 0}, {100, 100, 255}, {100, 190, 0}}},
        {"room left and right", filled(100, 200, Qt::white), 200, 200, {200, 200},
         {{10, 100, 0}, {100, 100, 255}, {190, 100, 0}}},
    };
    // clang-format on
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const QImage scaled = SOGController::scaleImage(row.source, row.width, row.height);
        ASSERT_EQ(scaled.size(), row.size);
        for (const Probe& p : row.probes) {
            const QRgb pixel = scaled.pixel(p.x, p.y);
            EXPECT_EQ(qAlpha(pixel), p.alpha) << p.x << "," << p.y;
            if (p.alpha == 255) {
                EXPECT_GE(qGray(pixel), 250) << p.x << "," << p.y;
            }
        }
    }
}

TEST(ScaleImage, EqualSizesKeepThePictureUnscaled) {
    const QImage source = checkerboard(64, 48);
    EXPECT_EQ(SOGController::scaleImage(source, 64, 48), source);
}

// What libpng (through Qt) reads back is the image, pixel for pixel, also
// across the seams between the bands that were deflated apart.
TEST(PngEncoder, WritesFilesThatDecodeToTheSameImage) {
    struct Row {
        const char* what;
        QImage image;
    };
    const Row rows[] = {
        {"a photo-like screen in many bands", noisyPhoto(1080, 675)},
        {"text-like sharp edges", checkerboard(500, 313)},
        {"an alpha channel", withAlpha(300, 200)},
        {"another pixel format", noisyPhoto(181, 37).convertToFormat(QImage::Format_RGB888)},
        {"one pixel", filled(1, 1, QColor(10, 20, 30))},
    };
    if (std::thread::hardware_concurrency() > 1) {
        ASSERT_GT(PngEncoder::bandsFor(1080 * 675 * 3), 1) << "the seams would go untested";
    }
    PngEncoder encoder;
    for (const Row& row : rows)
        for (int level : {1, 3, 4, 9}) {
            SCOPED_TRACE(std::string(row.what) + ", level " + std::to_string(level));
            const std::string png = encoder.encode(row.image, level);
            ASSERT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
            const QImage back = QImage::fromData(reinterpret_cast<const uchar*>(png.data()),
                                                 static_cast<int>(png.size()), "PNG");
            ASSERT_FALSE(back.isNull());
            EXPECT_EQ(back.hasAlphaChannel(), row.image.hasAlphaChannel());
            EXPECT_EQ(back.convertToFormat(QImage::Format_ARGB32),
                      row.image.convertToFormat(QImage::Format_ARGB32));
        }
}

// Runs pngcheck quietly (chunk layout, CRCs, the zlib stream and its window
// size): its exit status and whatever it printed, which is only the faults.
std::pair<int, std::string> pngcheck(const std::string& path) {
    const std::string command = "pngcheck -q '" + path + "' 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return {-1, "popen failed"};
    std::string out;
    char buffer[512];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe))
        out.append(buffer, n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, out};
}

std::uint32_t bigEndian32(const std::string& bytes, size_t at) {
    std::uint32_t v = 0;
    for (size_t i = 0; i < 4; ++i)
        v = v << 8 | static_cast<unsigned char>(bytes.at(at + i));
    return v;
}

// Every file a capture stores passes an independent PNG checker, at each of
// the three widths and with the bands' seams in the full image.
TEST(PngEncoder, TheCapturesThreeFilesPassPngcheck) {
    ASSERT_EQ(std::system("command -v pngcheck >/dev/null"), 0) << "pngcheck is missing: run scripts/setup --test";
    struct Row {
        const char* what;
        QImage image;
    };
    const Row rows[] = {
        {"a photo-like screen", noisyPhoto(1920, 1200)},
        {"text-like sharp edges", checkerboard(1366, 768)},
        {"an alpha channel", withAlpha(1280, 1024)},
        {"a narrow screen scaled up", noisyPhoto(160, 90)},
    };
    TempDir dir;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const CCaptureStore::Images images = SOGController::encodeImages(row.image);
        const std::string* files[3] = {&images.full, &images.preview, &images.thumbnail};
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(SOGController::kWidths[i]);
            ASSERT_GT(files[i]->size(), 24u);
            EXPECT_EQ(bigEndian32(*files[i], 16), static_cast<std::uint32_t>(SOGController::kWidths[i]));
            const std::string path = dir.path() + "/" + std::to_string(i) + ".png";
            writeBytes(path, *files[i]);
            const auto [status, output] = pngcheck(path);
            EXPECT_EQ(status, 0) << output;
            EXPECT_EQ(output, "");
        }
    }
}

} // namespace

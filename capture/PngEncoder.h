#pragma once

#include <QImage>

#include <memory>
#include <string>
#include <vector>

// PNG data of images, tuned for screenshots. The rows are filtered as libpng
// does by default (per row, the filter with the least sum of magnitudes) and
// deflated in bands on several cores at once, each band primed with the 32 KiB
// before it, so the file is one ordinary zlib stream hardly larger than a
// serial one. Images with an alpha channel keep it; others are RGB.
//
// The bands' working memory is allocated by the calling thread when first
// needed and kept while the encoder lives: the images of one capture share it,
// and it goes with the encoder, so nothing stays resident between captures.
class PngEncoder {
public:
    PngEncoder();
    ~PngEncoder();
    PngEncoder(const PngEncoder&) = delete;
    PngEncoder& operator=(const PngEncoder&) = delete;

    // zlib's compression level, 1 (fastest) to 9. Empty for a null image or
    // when zlib fails (logged).
    std::string encode(const QImage& image, int level);

    // Bands to deflate at once for this many bytes of rows: one per 128 KiB,
    // at most one per core and 8.
    static int bandsFor(qsizetype bytes);

    struct Workspace;

private:
    std::vector<std::unique_ptr<Workspace>> workspaces;
};

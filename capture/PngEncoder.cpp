#include "capture/PngEncoder.h"

#include "platform/SystemLog.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr size_t kWindow = 32768;
// Below this much filtered data a band's start-up costs more than it saves.
constexpr qsizetype kMinBandBytes = 1 << 17;

void putBigEndian(std::string& out, std::uint32_t value) {
    const char bytes[4] = {char(value >> 24), char(value >> 16), char(value >> 8), char(value)};
    out.append(bytes, 4);
}

// The pixel row as PNG wants it: R, G, B (, A) bytes.
void unpackRow(const QImage& image, int y, int channels, unsigned char* out) {
    const auto* pixels = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    for (int x = 0; x < image.width(); ++x, out += channels) {
        const QRgb p = pixels[x];
        out[0] = static_cast<unsigned char>(qRed(p));
        out[1] = static_cast<unsigned char>(qGreen(p));
        out[2] = static_cast<unsigned char>(qBlue(p));
        if (channels == 4)
            out[3] = static_cast<unsigned char>(qAlpha(p));
    }
}

inline int paeth(int a, int b, int c) {
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
}

// The five filters of PNG (none, sub, up, average, paeth) applied to byte i of
// the row, given a (the byte one pixel left), b (above) and c (above left).
template <int Filter> inline unsigned char filtered(int x, int a, int b, int c) {
    if constexpr (Filter == 0)
        return static_cast<unsigned char>(x);
    else if constexpr (Filter == 1)
        return static_cast<unsigned char>(x - a);
    else if constexpr (Filter == 2)
        return static_cast<unsigned char>(x - b);
    else if constexpr (Filter == 3)
        return static_cast<unsigned char>(x - ((a + b) >> 1));
    else
        return static_cast<unsigned char>(x - paeth(a, b, c));
}

// Straight loops without branches, so that the compiler can vectorise them;
// the first pixel has no left neighbours.
template <int Filter>
void apply(const unsigned char* cur, const unsigned char* prev, size_t length, size_t bpp,
           unsigned char* out) {
    for (size_t i = 0; i < bpp; ++i)
        out[i] = filtered<Filter>(cur[i], 0, prev[i], 0);
    for (size_t i = bpp; i < length; ++i)
        out[i] = filtered<Filter>(cur[i], cur[i - bpp], prev[i], prev[i - bpp]);
}

unsigned long magnitudes(const unsigned char* bytes, size_t length) {
    unsigned long sum = 0;
    for (size_t i = 0; i < length; ++i)
        sum += static_cast<unsigned>(std::abs(static_cast<int>(static_cast<signed char>(bytes[i]))));
    return sum;
}

// One filtered row: its filter's type byte, then the bytes. The filter is the
// one whose output, read as signed bytes, has the least sum of magnitudes, as
// libpng chooses by default. scratch holds 5 x length bytes.
void filterRow(const unsigned char* cur, const unsigned char* prev, size_t length, size_t bpp,
               unsigned char* out, unsigned char* scratch) {
    using Apply = void (*)(const unsigned char*, const unsigned char*, size_t, size_t, unsigned char*);
    static constexpr Apply kApply[5] = {apply<0>, apply<1>, apply<2>, apply<3>, apply<4>};
    int best = 0;
    unsigned long least = 0;
    for (int f = 0; f < 5; ++f) {
        unsigned char* candidate = scratch + static_cast<size_t>(f) * length;
        kApply[f](cur, prev, length, bpp, candidate);
        const unsigned long sum = magnitudes(candidate, length);
        if (f == 0 || sum < least)
            best = f, least = sum;
    }
    out[0] = static_cast<unsigned char>(best);
    std::memcpy(out + 1, scratch + static_cast<size_t>(best) * length, length);
}

struct Band {
    int firstRow = 0, endRow = 0;
    std::unique_ptr<unsigned char[]> out;
    size_t capacity = 0, written = 0;
    uLong adler = 1;
    size_t filteredBytes = 0;
    bool ok = false;
};

// Room for zlib's deflate state at memory level 8: the window, the match
// chains, the hash heads, the pending output and the state itself.
constexpr size_t kZlibBytes = 4 * 65536 + 16384;

} // namespace

// One band's memory: zlib's state, the rows being filtered, and the band's
// piece of deflate data.
struct PngEncoder::Workspace {
    std::unique_ptr<unsigned char[]> memory;
    size_t size = 0;
    unsigned char* zlibArea = nullptr;
    size_t zlibUsed = 0;
    unsigned char* rows = nullptr;
    unsigned char* out = nullptr;
    size_t outCapacity = 0;

    // Result of the latest band.
    size_t written = 0, filteredBytes = 0;
    uLong adler = 1;
    bool ok = false;

    void fit(size_t rowBytes, size_t outBytes) {
        const size_t need = kZlibBytes + rowBytes + outBytes;
        if (need > size) {
            memory.reset(new unsigned char[need]);
            size = need;
        }
        zlibArea = memory.get();
        rows = zlibArea + kZlibBytes;
        out = rows + rowBytes;
        outCapacity = size - kZlibBytes - rowBytes;
    }

    // zlib allocates from the workspace, never from the helper thread's own
    // arena, whose memory would stay resident after the capture.
    static voidpf alloc(voidpf opaque, uInt items, uInt size) {
        auto* w = static_cast<Workspace*>(opaque);
        const size_t bytes = (static_cast<size_t>(items) * size + 15) & ~size_t(15);
        if (w->zlibUsed + bytes > kZlibBytes)
            return Z_NULL;
        void* p = w->zlibArea + w->zlibUsed;
        w->zlibUsed += bytes;
        return p;
    }
    static void release(voidpf, voidpf) {}
};

namespace {

// Rows to filter at a time: a few tens of KiB, reused for the whole band.
constexpr int kRowsAtOnce = 16;

int dictionaryRowsFor(int firstRow, size_t rowBytes) {
    return std::min(firstRow, static_cast<int>((kWindow + rowBytes - 1) / rowBytes));
}

// Filters the band's rows a few at a time and deflates them into the band's
// raw deflate piece, which ends on a byte boundary (or ends the stream). The
// dictionary is the 32 KiB of filtered data before the band, filtered again
// here: the piece may refer back across the seam as a serial stream would.
void encodeBand(const QImage& image, int channels, int firstRow, int endRow, bool last, int level,
                PngEncoder::Workspace& w) {
    w.ok = false;
    w.written = w.filteredBytes = 0;
    w.adler = adler32(0, Z_NULL, 0);
    w.zlibUsed = 0;
    const size_t length = static_cast<size_t>(image.width()) * static_cast<size_t>(channels);
    const size_t rowBytes = length + 1;
    const int dictionaryRows = dictionaryRowsFor(firstRow, rowBytes);
    unsigned char* prev = w.rows;
    unsigned char* cur = prev + length;
    unsigned char* scratch = cur + length;
    unsigned char* chunk = scratch + 5 * length;

    int y = firstRow - dictionaryRows;
    if (y > 0)
        unpackRow(image, y - 1, channels, prev);
    else
        std::memset(prev, 0, length); // the row above the first one
    auto filterRows = [&](int count) {
        for (int i = 0; i < count; ++i, ++y) {
            unpackRow(image, y, channels, cur);
            filterRow(cur, prev, length, static_cast<size_t>(channels),
                      chunk + static_cast<size_t>(i) * rowBytes, scratch);
            std::swap(prev, cur);
        }
        return static_cast<size_t>(count) * rowBytes;
    };

    z_stream z{};
    z.zalloc = PngEncoder::Workspace::alloc;
    z.zfree = PngEncoder::Workspace::release;
    z.opaque = &w;
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, Z_FILTERED) != Z_OK)
        return;
    if (dictionaryRows > 0) {
        const size_t bytes = filterRows(dictionaryRows);
        const size_t used = std::min(kWindow, bytes);
        deflateSetDictionary(&z, chunk + bytes - used, static_cast<uInt>(used));
    }
    z.next_out = w.out;
    z.avail_out = static_cast<uInt>(w.outCapacity);
    bool ok = true;
    while (ok && y < endRow) {
        const size_t bytes = filterRows(std::min(kRowsAtOnce, endRow - y));
        w.adler = adler32(w.adler, chunk, static_cast<uInt>(bytes));
        w.filteredBytes += bytes;
        z.next_in = chunk;
        z.avail_in = static_cast<uInt>(bytes);
        ok = deflate(&z, Z_NO_FLUSH) == Z_OK && z.avail_in == 0;
    }
    const int result = ok ? deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH) : Z_STREAM_ERROR;
    w.ok = last ? result == Z_STREAM_END : result == Z_OK && z.avail_out > 0;
    w.written = w.outCapacity - z.avail_out;
    deflateEnd(&z);
}

void putChunk(std::string& out, const char type[4], const std::string& prefix, const unsigned char* data,
              size_t length, const std::string& suffix) {
    putBigEndian(out, static_cast<std::uint32_t>(prefix.size() + length + suffix.size()));
    const size_t start = out.size();
    out.append(type, 4);
    out += prefix;
    out.append(reinterpret_cast<const char*>(data), length);
    out += suffix;
    const auto crc =
        crc32(0, reinterpret_cast<const Bytef*>(out.data() + start), static_cast<uInt>(out.size() - start));
    putBigEndian(out, static_cast<std::uint32_t>(crc));
}

} // namespace

PngEncoder::PngEncoder() = default;
PngEncoder::~PngEncoder() = default;

int PngEncoder::bandsFor(qsizetype bytes) {
    const int cores = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    return static_cast<int>(std::clamp<qsizetype>(bytes / kMinBandBytes, 1, std::min(cores, 8)));
}

std::string PngEncoder::encode(const QImage& input, int level) {
    if (input.isNull())
        return {};
    const bool alpha = input.hasAlphaChannel();
    const QImage::Format format = alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32;
    const QImage image = input.format() == format ? input : input.convertToFormat(format);
    const int channels = alpha ? 4 : 3;
    const int width = image.width(), height = image.height();
    const size_t length = static_cast<size_t>(width) * static_cast<size_t>(channels);
    const size_t rowBytes = length + 1;

    const int count =
        std::min(bandsFor(static_cast<qsizetype>(rowBytes * static_cast<size_t>(height))), height);
    auto firstRowOf = [&](int band) {
        return static_cast<int>(static_cast<long long>(height) * band / count);
    };
    while (workspaces.size() < static_cast<size_t>(count))
        workspaces.push_back(std::make_unique<Workspace>());
    for (int i = 0; i < count; ++i) {
        const int rows = firstRowOf(i + 1) - firstRowOf(i);
        const int filteredRows = std::max(kRowsAtOnce, dictionaryRowsFor(firstRowOf(i), rowBytes));
        // Room for the worst case; the pages that the output does not reach are never touched.
        const size_t outBytes = compressBound(static_cast<uLong>(rowBytes * static_cast<size_t>(rows))) + 64;
        workspaces[static_cast<size_t>(i)]->fit(7 * length + static_cast<size_t>(filteredRows) * rowBytes,
                                                outBytes);
    }
    {
        std::vector<std::jthread> helpers;
        for (int i = 1; i < count; ++i)
            helpers.emplace_back([&, i] {
                encodeBand(image, channels, firstRowOf(i), firstRowOf(i + 1), i == count - 1, level,
                           *workspaces[static_cast<size_t>(i)]);
            });
        encodeBand(image, channels, 0, firstRowOf(1), count == 1, level, *workspaces[0]);
    }

    uLong adler = adler32(0, Z_NULL, 0);
    size_t deflated = 0;
    for (int i = 0; i < count; ++i) {
        const Workspace& w = *workspaces[static_cast<size_t>(i)];
        if (!w.ok) {
            platform::systemLog("PNG encoding failed: zlib could not deflate the image");
            return {};
        }
        adler = adler32_combine(adler, w.adler, static_cast<z_off_t>(w.filteredBytes));
        deflated += w.written;
    }

    std::string out;
    out.reserve(deflated + static_cast<size_t>(count) * 12 + 64);
    out.append(reinterpret_cast<const char*>(kSignature), sizeof kSignature);
    std::string header;
    putBigEndian(header, static_cast<std::uint32_t>(width));
    putBigEndian(header, static_cast<std::uint32_t>(height));
    // 8 bits a channel, RGBA or RGB, deflate, adaptive filtering, no interlace.
    header += {char(8), char(alpha ? 6 : 2), char(0), char(0), char(0)};
    putChunk(out, "IHDR", header, nullptr, 0, {});
    // One IDAT a band. The zlib stream around the pieces: its header (32 KiB
    // window, the level's class) before the first, the Adler-32 after the last.
    const unsigned cmf = 0x78;
    unsigned flg = (level <= 1 ? 0u : level <= 5 ? 1u : level == 6 ? 2u : 3u) << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    std::string trailer;
    putBigEndian(trailer, static_cast<std::uint32_t>(adler));
    for (int i = 0; i < count; ++i) {
        const Workspace& w = *workspaces[static_cast<size_t>(i)];
        putChunk(out, "IDAT", i == 0 ? std::string{char(cmf), char(flg)} : std::string(), w.out, w.written,
                 i == count - 1 ? trailer : std::string());
    }
    putChunk(out, "IEND", {}, nullptr, 0, {});
    return out;
}

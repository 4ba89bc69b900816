#include "chippicture.h"

#include <QPainter>

namespace platform::x11 {
namespace {

constexpr int hardEdgeAlpha = 128;

// Pixels at or above the threshold become fully opaque in their own colour, the rest fully
// transparent: without a compositor the X server shows premultiplied colour as it is, which
// would draw a dark seam along the edge. Takes a straight (not premultiplied) image.
void hardenEdge(QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qAlpha(line[x]) < hardEdgeAlpha ? 0 : line[x] | 0xff000000u;
    }
}

std::vector<xcb_rectangle_t> opaqueRuns(const QImage &image)
{
    std::vector<xcb_rectangle_t> runs;
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width();) {
            if (qAlpha(line[x]) == 0) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < image.width() && qAlpha(line[x]) > 0)
                ++x;
            runs.push_back({int16_t(start), int16_t(y), uint16_t(x - start), 1});
        }
    }
    return runs;
}

} // namespace

ChipPicture::ChipPicture(QSize deviceSize, Edge edge)
{
    // The full-size artwork is 14 MB of pixels: it lives only while the fitted copy is made.
    const QImage source(QStringLiteral(":/crunchlet/chip.png"));
    QImage canvas(deviceSize, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    if (!source.isNull() && !deviceSize.isEmpty()) {
        const QSize fit = source.size().scaled(deviceSize, Qt::KeepAspectRatio);
        const QImage scaled = source.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter p(&canvas);
        p.drawImage((deviceSize.width() - fit.width()) / 2,
                    (deviceSize.height() - fit.height()) / 2, scaled);
    }
    if (edge == Edge::Hard) {
        canvas = canvas.convertToFormat(QImage::Format_ARGB32);
        hardenEdge(canvas);
        canvas = canvas.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }
    rectangles = opaqueRuns(canvas);
    fitted = canvas;
}

} // namespace platform::x11

#include "chippicture.h"

#include <QBitmap>
#include <QImage>
#include <QPainter>

namespace {

constexpr int hardEdgeAlpha = 128;

// Pixels at or above the threshold become fully opaque in their own colour, the rest fully
// transparent: without a compositor the window system shows premultiplied colour as it is,
// which would draw a dark seam along the edge. Takes a straight (not premultiplied) image.
void hardenEdge(QImage &image)
{
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const int a = qAlpha(p);
            if (a < hardEdgeAlpha) {
                line[x] = 0;
            } else {
                line[x] = p | 0xff000000u; // the image is not premultiplied: colour stays
            }
        }
    }
}

QRegion opaqueRegion(const QImage &image)
{
    QImage bits(image.size(), QImage::Format_MonoLSB);
    bits.setColor(0, qRgb(255, 255, 255));
    bits.setColor(1, qRgb(0, 0, 0));
    bits.fill(0);
    for (int y = 0; y < image.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if (qAlpha(line[x]) > 0)
                bits.setPixel(x, y, 1);
    }
    return QRegion(QBitmap::fromImage(bits));
}

} // namespace

ChipPicture &ChipPicture::instance()
{
    static ChipPicture picture;
    return picture;
}

ChipPicture::ChipPicture() = default;

void ChipPicture::setEdge(Edge edge)
{
    if (edge == edgeMode)
        return;
    edgeMode = edge;
    builtSize = QSize();
}

const QPixmap &ChipPicture::fitted(QSize windowSize, qreal dpr)
{
    build(windowSize, dpr);
    if (pixmap.isNull() && !image.isNull()) {
        pixmap = QPixmap::fromImage(image);
        pixmap.setDevicePixelRatio(dpr);
    }
    return pixmap;
}

const QImage &ChipPicture::fittedImage(QSize windowSize, qreal dpr)
{
    build(windowSize, dpr);
    return image;
}

const QRegion &ChipPicture::shape(QSize windowSize, qreal dpr)
{
    build(windowSize, dpr);
    return region;
}

void ChipPicture::build(QSize windowSize, qreal dpr)
{
    if (windowSize == builtSize && dpr == builtDpr)
        return;
    // The full-size artwork is 14 MB of pixels: it lives only while a fitted copy is made,
    // which happens once unless the window size or the display scale changes.
    const QImage source(QStringLiteral(":/crunchlet/chip.png"));

    const QSize device = (QSizeF(windowSize) * dpr).toSize();
    QImage canvas(device, QImage::Format_ARGB32_Premultiplied);
    canvas.fill(Qt::transparent);
    if (!source.isNull() && !device.isEmpty()) {
        const QSize fit = source.size().scaled(device, Qt::KeepAspectRatio);
        const QImage scaled = source.scaled(fit, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)
                                  .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        QPainter p(&canvas);
        p.drawImage((device.width() - fit.width()) / 2, (device.height() - fit.height()) / 2,
                    scaled);
    }
    if (edgeMode == Edge::Hard) {
        canvas = canvas.convertToFormat(QImage::Format_ARGB32);
        hardenEdge(canvas);
        canvas = canvas.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    }

    // The shape is in logical pixels, like the window it cuts.
    QImage logical = dpr == 1.0 ? canvas : canvas.scaled(windowSize);
    region = opaqueRegion(logical);

    image = canvas;
    pixmap = QPixmap();
    builtSize = windowSize;
    builtDpr = dpr;
}

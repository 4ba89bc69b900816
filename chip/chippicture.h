#pragma once

#include <QImage>
#include <QPixmap>
#include <QRegion>
#include <QSize>

// The chip artwork as every chip window shows it. The embedded PNG is decoded and fitted once
// per window size and display scale (in practice once per program); all windows share the
// result, so a chip costs no picture memory of its own.
class ChipPicture
{
public:
    enum class Edge
    {
        Soft, // a compositor blends the anti-aliased edge with what lies beneath
        Hard, // no compositor: partly transparent pixels would show darkened, so cut them
    };

    // The shared picture; the first call decodes it and must come after the QApplication.
    static ChipPicture &instance();

    // Which edge to draw; chosen once at start-up from whether a compositor runs.
    void setEdge(Edge edge);

    // The picture fitted into a window of the given logical size, aspect kept and centred,
    // at the given device pixel ratio; transparent around the picture.
    const QPixmap &fitted(QSize windowSize, qreal dpr);

    // The same picture as premultiplied ARGB in device pixels, for handing to the window
    // system.
    const QImage &fittedImage(QSize windowSize, qreal dpr);

    // The window shape: the pixels of fitted() that show something. Clicks on the rest fall
    // through to what lies beneath.
    const QRegion &shape(QSize windowSize, qreal dpr);

private:
    ChipPicture();
    void build(QSize windowSize, qreal dpr);

    Edge edgeMode = Edge::Hard;
    QSize builtSize;
    qreal builtDpr = 0;
    QImage image;
    QPixmap pixmap; // made from image on first use: windows the X server paints need none
    QRegion region;
};

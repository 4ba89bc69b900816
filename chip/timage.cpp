#include "timage.h"

#include "chippicture.h"

#include <QPainter>

TImage::TImage(QWidget *parent) : QWidget(parent) {}

void TImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawPixmap(0, 0, ChipPicture::instance().fitted(size(), devicePixelRatio()));
}

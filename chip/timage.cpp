#include "timage.h"

#include "chippicture.h"
#include "coretypes.h"

#include <QMouseEvent>
#include <QPainter>

TImage::TImage(QWidget *parent) : QWidget(parent) {}

void TImage::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.drawPixmap(0, 0, ChipPicture::instance().fitted(size(), devicePixelRatio()));
}

void TImage::mousePressEvent(QMouseEvent *event)
{
    lastButton = event->button();
    lastGlobal = event->globalPosition().toPoint();
    const QPointF at = event->position();
    emit OnMouseDown(this, toCore(event->button()), event->modifiers(), float(at.x()),
                     float(at.y()));
}

void TImage::mouseReleaseEvent(QMouseEvent *event)
{
    const QPointF at = event->position();
    emit OnMouseUp(this, toCore(event->button()), event->modifiers(), float(at.x()),
                   float(at.y()));
}

// The second press of a double-click is a press as well: it pauses and drags like any other,
// and only once it is over does the double-click count.
void TImage::mouseDoubleClickEvent(QMouseEvent *event)
{
    mousePressEvent(event);
    emit OnDblClick(this);
}

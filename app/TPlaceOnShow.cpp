#include "TPlaceOnShow.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

QPoint placeInArea(const QRect& area, const QSize& size, int verticalShare)
{
    return {area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / verticalShare};
}

TPlaceOnShow::TPlaceOnShow(QWidget* window, Placement placement)
    : QObject(window), window_(window), placement_(std::move(placement))
{
    window->installEventFilter(this);
}

bool TPlaceOnShow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::Show)
        return false;
    // Some windows settle their size in their own showEvent (a message box does), so let the
    // window see the event first and place it afterwards; the map happens after both.
    window_->removeEventFilter(this);
    QCoreApplication::sendEvent(window_, event);
    window_->move(placement_(window_->frameGeometry().size()));
    window_->installEventFilter(this);
    return true;
}

#pragma once

#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class QWidget;

// Where a window of outer size `size` goes: centred on `area` across, and down by the given
// share of the free height (2 centres, 3 puts the top at a third). Whole pixels, the
// differences divided with truncation toward zero, not clamped to the area.
QPoint placeInArea(const QRect& area, const QSize& size, int verticalShare);

// Moves a top-level window to the place `placement` computes from its outer size, once the
// window has been laid out for showing and before it is mapped, so it never flashes elsewhere.
// Owned by the window it places.
class TPlaceOnShow : public QObject {
public:
    using Placement = std::function<QPoint(const QSize&)>;
    TPlaceOnShow(QWidget* window, Placement placement);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    Placement placement_;
};

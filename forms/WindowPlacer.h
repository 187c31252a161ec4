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

// Moves a top-level window so that its outer top-left corner lands where `placement` puts it
// for its outer size. Window managers add their frame only once a window is mapped, and until
// then Qt takes a position for the client area; the frame is then asked from the window
// manager, or failing that guessed from another window of the program that has one.
void placeWindow(QWidget* window, const std::function<QPoint(const QSize&)>& placement);

// Moves a top-level window to the place `placement` computes from its outer size, once the
// window has been laid out for showing and before it is mapped, so it never flashes elsewhere.
// Owned by the window it places.
class WindowPlacer : public QObject {
public:
    using Placement = std::function<QPoint(const QSize&)>;
    WindowPlacer(QWidget* window, Placement placement);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* window_;
    Placement placement_;
};

/*
 * Works out where a top-level window goes and moves it so that its outer frame, not its client
 * area, lands there. placeWindow uses the window's own frame margins when Qt already knows them.
 * Otherwise it asks frameExtentsBeforeMapping, and failing that borrows the margins of another
 * window of the program. WindowPlacer runs placeWindow on each Show event, after the window has
 * handled the event itself.
 */
#include "WindowPlacer.h"

#include "FrameExtents.h"

#include <QApplication>
#include <QEvent>
#include <QMargins>
#include <QWidget>

QPoint placeInArea(const QRect& area, const QSize& size, int verticalShare)
{
    // Example: a 1920x1080 area at 0,0, size 486x334 and share 2 give x = (1920-486)/2 = 717 and y
    // = (1080-334)/2 = 373.
    return {area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / verticalShare};
}

namespace {

// All four margins are zero while the window has no frame yet, which is how placeWindow tells an
// unframed window.
QMargins frameMargins(const QWidget* window)
{
    const QRect frame = window->frameGeometry();
    const QRect client = window->geometry();
    return {client.left() - frame.left(), client.top() - frame.top(), frame.right() - client.right(),
            frame.bottom() - client.bottom()};
}

QMargins guessedFrameMargins(const QWidget* window)
{
    const QWidget* active = QApplication::activeWindow();
    // The active window is tried first, then the first visible top-level window with non-zero
    // margins; with neither, the margins stay empty and the client area is placed as if it were
    // the outer frame.
    if (active && active != window)
        return frameMargins(active);
    for (const QWidget* other : QApplication::topLevelWidgets()) {
        if (other != window && other->isVisible() && !frameMargins(other).isNull())
            return frameMargins(other);
    }
    return {};
}

}  // namespace

void placeWindow(QWidget* window, const std::function<QPoint(const QSize&)>& placement)
{
    const QMargins known = frameMargins(window);
    if (!known.isNull()) {
        window->move(placement(window->frameGeometry().size()));
        return;
    }
    QMargins guess = frameExtentsBeforeMapping(window);
    if (guess.isNull())
        guess = guessedFrameMargins(window);
    // Before mapping, move positions the client area, so the left and top margins are added: a
    // placement of 717,373 with margins 4 left and 30 top moves the window to 721,403.
    window->move(placement(window->size().grownBy(guess)) + QPoint(guess.left(), guess.top()));
}

WindowPlacer::WindowPlacer(QWidget* window, Placement placement)
    : QObject(window), window_(window), placement_(std::move(placement))
{
    window->installEventFilter(this);
}

bool WindowPlacer::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != window_ || event->type() != QEvent::Show)
        return false;
    // Some windows settle their size in their own showEvent (a message box does), so let the
    // window see the event first and place it afterwards; the map happens after both.
    window_->removeEventFilter(this);
    QCoreApplication::sendEvent(window_, event);
    placeWindow(window_, placement_);
    window_->installEventFilter(this);
    return true;
}

#include "PicturePane.h"

#include "FailureDisplay.h"
#include "GraphicPainter.h"

#include <QCursor>
#include <QEvent>
#include <QPainter>
#include <QToolTip>

namespace {
constexpr int HintPauseMs = 500;
constexpr int HintShowMs = 2500;
}  // namespace

PicturePane::PicturePane(QWidget* parent) : QWidget(parent)
{
    picture_.onChange = [this] { update(); };
    setMouseTracking(true);
    hintTimer_.setSingleShot(true);
    hintTimer_.setInterval(HintPauseMs);
    connect(&hintTimer_, &QTimer::timeout, this, &PicturePane::showHint);
}

bool PicturePane::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::ToolTip:
        // Qt's own wake-up delay differs; the hint keeps its own timing (see hintTimer_).
        return true;
    case QEvent::Enter:
        hintTimer_.start();
        break;
    case QEvent::MouseMove:
        if (!QToolTip::isVisible())
            hintTimer_.start();
        break;
    case QEvent::Leave:
    case QEvent::Hide:
        hintTimer_.stop();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void PicturePane::showHint()
{
    if (!toolTip().isEmpty() && underMouse())
        QToolTip::showText(QCursor::pos(), toolTip(), this, rect(), HintShowMs);
}

void PicturePane::paintEvent(QPaintEvent*)
{
    if (const photo::Graphic* graphic = picture_.graphic()) {
        QPainter painter(this);
        // A JPEG image decodes here on first paint. A failed decode keeps what it made, so the
        // failure is shown once and later paints draw the partial photo.
        try {
            paintGraphic(painter, *graphic, 0, 0);
        } catch (const std::exception& failure) {
            showFailureLater(failure);
        }
    }
}

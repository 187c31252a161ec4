#include "MessageBoxes.h"

#include "TApplication.h"
#include "TPlaceOnShow.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

void runBox(const QString& text, const QString& caption, QMessageBox::Icon icon, const QScreen* screen)
{
    // Qt shows the program's name in place of an empty title; a blank keeps the caption bar empty.
    QMessageBox box(icon, caption.isEmpty() ? QStringLiteral(" ") : caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    const QRect area = screen->geometry();
    new TPlaceOnShow(&box, [area](const QSize& size) { return placeInArea(area, size, 2); });
    box.exec();
}

}  // namespace

void applicationMessageBox(const QString& text, const QString& caption, QMessageBox::Icon icon)
{
    const QWidget* active = QApplication::activeWindow();
    runBox(text, caption, icon, active ? active->screen() : QGuiApplication::primaryScreen());
}

void showMessage(const QString& text)
{
    runBox(text, TApplication::title(), QMessageBox::NoIcon, QGuiApplication::primaryScreen());
}

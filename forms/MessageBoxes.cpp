#include "MessageBoxes.h"

#include "FailureDisplay.h"
#include "WindowPlacer.h"

#include <QApplication>
#include <QGridLayout>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace {

void runBox(const QString& text, const QString& caption, QMessageBox::Icon icon, const QScreen* screen)
{
    // Qt shows the program's name in place of an empty title; a blank keeps the caption bar empty.
    QMessageBox box(icon, caption.isEmpty() ? QStringLiteral(" ") : caption, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    // A short text makes a narrow box whose caption the window manager cuts to "照…": leave
    // room for the caption and the title bar's buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        const int captionWidth = box.fontMetrics().horizontalAdvance(caption) + 120;
        grid->addItem(new QSpacerItem(captionWidth, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0,
                      1, grid->columnCount());
    }
    const QRect area = screen->geometry();
    new WindowPlacer(&box, [area](const QSize& size) { return placeInArea(area, size, 2); });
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
    runBox(text, applicationTitle(), QMessageBox::NoIcon, QGuiApplication::primaryScreen());
}

#include "FileDialog.h"

#include "WindowPlacer.h"

#include <QApplication>
#include <QFileDialog>
#include <QGuiApplication>
#include <QScreen>

QStringList FileDialog::nameFilters() const
{
    const QStringList parts = filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        // Qt reads the patterns from the last parentheses; the description keeps its own.
        QString patterns = parts[i + 1];
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << parts[i] + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

bool FileDialog::exec(QWidget* owner)
{
    // The dialog goes on the screen of the window active before it opens; once it is up, it
    // is the active window itself.
    const QWidget* active = QApplication::activeWindow();
    const QScreen* screen = active ? active->screen() : owner ? owner->screen() : QGuiApplication::primaryScreen();
    const QRect area = screen->geometry();

    QFileDialog dialog(owner);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails |
                      QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(kind_ == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::ApplicationModal);

    const QStringList filters = nameFilters();
    dialog.setNameFilters(filters);
    if (filterIndex >= 1 && filterIndex <= filters.size())
        dialog.selectNameFilter(filters[filterIndex - 1]);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);

    new WindowPlacer(&dialog, [area](const QSize& size) { return placeInArea(area, size, 3); });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;

    fileName = dialog.selectedFiles().constFirst();
    // With the details hidden, Qt names the chosen entry by its description alone.
    const QString chosen = dialog.selectedNameFilter();
    for (qsizetype i = 0; i < filters.size(); ++i) {
        if (filters[i] == chosen || filters[i].startsWith(chosen + QStringLiteral(" (")))
            filterIndex = int(i) + 1;
    }
    return true;
}

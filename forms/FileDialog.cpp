#include "FileDialog.h"

#include "WindowPlacer.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>

namespace {

// Qt's dialog confirms what its file list has selected ahead of what the name box holds. While
// a path is typed, the list selects each folder the text names on the way (…/w on the way to
// …/w/small.jpg) and deselects it at the next key; but when the folder's entry only arrives
// from the file system model's background scan after that key, its selection is never undone.
// Enter then enters the stale folder instead of opening the typed file, and when that folder
// is the one shown, 打开 stays grey and no Enter opens anything. Whether the scan is late is a
// matter of timing, hence tries that fail and others that work. Here the name box is what is
// confirmed: Enter, 打开 and a double click accept the name it holds, a folder name is entered.
class NameBoxDialog : public QFileDialog {
public:
    explicit NameBoxDialog(QWidget* owner) : QFileDialog(owner) {}

    // The full name accepted from the name box; empty when Qt's own acceptance ran (several
    // quoted names).
    QString confirmed;

    // Call once the dialog is set up: from then on 打开 is available whenever the name box
    // holds a name, whatever the list has selected.
    void keepAcceptButtonByNameBox()
    {
        QLineEdit* box = nameBox();
        auto* view = findChild<QAbstractItemView*>(QStringLiteral("listView"));
        if (!box || !view)
            return;
        // Connected after the dialog's own handlers, so this has the last word.
        connect(box, &QLineEdit::textChanged, this, [this] { updateAcceptButton(); });
        connect(view->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] { updateAcceptButton(); });
        connect(view->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] { updateAcceptButton(); });
        updateAcceptButton();
    }

protected:
    void accept() override
    {
        const QString path = typedPath();
        if (path.isEmpty()) {
            QFileDialog::accept();
            return;
        }
        if (QFileInfo(path).isDir()) {
            setDirectory(path);
            nameBox()->clear();
            return;
        }
        confirmed = path;
        QDialog::accept();
    }

private:
    QLineEdit* nameBox() const { return findChild<QLineEdit*>(QStringLiteral("fileNameEdit")); }

    // The name box's text as a full name, read as Qt reads a single name: relative to the
    // folder shown, "~" for the home folder. Empty for an empty box or quoted names.
    QString typedPath() const
    {
        const QLineEdit* box = nameBox();
        const QString text = box ? box->text() : QString();
        if (text.isEmpty() || text.contains(QLatin1Char('"')))
            return {};
        const QDir folder = directory();
        QString name = text;
        if (!folder.exists(text) && (text == QLatin1String("~") || text.startsWith(QLatin1String("~/"))))
            name = QDir::homePath() + text.mid(1);
        return QDir::cleanPath(folder.absoluteFilePath(name));
    }

    void updateAcceptButton()
    {
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QPushButton* button =
            buttons ? buttons->button(acceptMode() == AcceptOpen ? QDialogButtonBox::Open : QDialogButtonBox::Save)
                    : nullptr;
        if (button && !typedPath().isEmpty())
            button->setEnabled(true);
    }
};

}  // namespace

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

    NameBoxDialog dialog(owner);
    dialog.setOptions(QFileDialog::DontUseNativeDialog | QFileDialog::HideNameFilterDetails |
                      QFileDialog::DontConfirmOverwrite);
    dialog.setAcceptMode(kind_ == Kind::Open ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setWindowModality(Qt::ApplicationModal);

    const QStringList filters = nameFilters();
    dialog.setNameFilters(filters);
    if (!fileName.isEmpty())
        dialog.selectFile(fileName);
    // After the file: Qt's file system model lists a file it was asked for by name even where
    // the entry's patterns hide it (a .bmp under the JPG entry); setting the entry again
    // drops that exception, so the list shows what the entry says.
    if (filterIndex >= 1 && filterIndex <= filters.size())
        dialog.selectNameFilter(filters[filterIndex - 1]);
    dialog.keepAcceptButtonByNameBox();

    new WindowPlacer(&dialog, [area](const QSize& size) { return placeInArea(area, size, 3); });
    if (dialog.exec() != QDialog::Accepted)
        return false;
    if (!dialog.confirmed.isEmpty())
        fileName = dialog.confirmed;
    else if (!dialog.selectedFiles().isEmpty())
        fileName = dialog.selectedFiles().constFirst();
    else
        return false;
    // With the details hidden, Qt names the chosen entry by its description alone.
    const QString chosen = dialog.selectedNameFilter();
    for (qsizetype i = 0; i < filters.size(); ++i) {
        if (filters[i] == chosen || filters[i].startsWith(chosen + QStringLiteral(" (")))
            filterIndex = int(i) + 1;
    }
    return true;
}

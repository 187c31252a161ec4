#include "MainWindow.h"
#include "ui_MainWindow.h"

#include "AboutDialog.h"
#include "Adjust.h"
#include "BusyCursor.h"
#include "FailureDisplay.h"
#include "MessageBoxes.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <memory>

namespace {

QString sizeLine(const photo::Picture& picture)
{
    return QStringLiteral("宽:%1 高:%2 像素").arg(picture.width()).arg(picture.height());
}

// Labels size themselves to their text; the left edge stays where it is.
void setLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

// The photo a drop carries: exactly one local file that the open dialog could have offered
// (its .jpg and .bmp entries, and .jpeg, which phones and cameras also write); empty otherwise.
QString droppedPhoto(const QMimeData* data)
{
    if (!data || !data->hasUrls() || data->urls().size() != 1)
        return {};
    const QUrl url = data->urls().constFirst();
    if (!url.isLocalFile())
        return {};
    const QFileInfo file(url.toLocalFile());
    const QString suffix = file.suffix().toLower();
    if (!file.isFile() ||
        (suffix != QLatin1String("jpg") && suffix != QLatin1String("jpeg") && suffix != QLatin1String("bmp")))
        return {};
    return file.absoluteFilePath();
}

}  // namespace

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), ui_(std::make_unique<Ui::MainWindow>())
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/photoadjust.ico")));
    // The form is designed in pixels; a .ui file can only give a font in points.
    QFont formFont = font();
    formFont.setPixelSize(12);
    setFont(formFont);
    setFixedSize(376, 255);
    move(228, 156);

    for (QWidget* w : focusCycle())
        w->installEventFilter(this);
    installEventFilter(this);
    // Mnemonics are the window's: they click at once and leave the focus where it is, with or
    // without Alt (see handleKey), so Qt's own Alt shortcuts on the buttons stay off.
    for (QPushButton* b : mnemonicOrder())
        b->setShortcut(QKeySequence());

    connect(ui_->aboutButton, &QPushButton::clicked, this, [this] { runHandler([this] { onAboutClicked(); }); });
    connect(ui_->exitButton, &QPushButton::clicked, this, [this] { runHandler([this] { onExitClicked(); }); });
    connect(ui_->adjustButton, &QPushButton::clicked, this, [this] { runHandler([this] { onAdjustClicked(); }); });
    connect(ui_->openButton, &QPushButton::clicked, this, [this] { runHandler([this] { onOpenClicked(); }); });
    connect(ui_->saveButton, &QPushButton::clicked, this, [this] { runHandler([this] { onSaveClicked(); }); });

    targetWidth_ = photo::TargetPhotoWidth;
    targetHeight_ = photo::TargetPhotoHeight;
    openDialog_.filter = QStringLiteral("JPG文件(*.jpg)|*.JPG|位图文件(*.bmp)|*.BMP");
    saveDialog_.filter = QStringLiteral("JPG文件(*.jpg)|*.JPG");
    setLabelText(ui_->beforeSizeLabel, QString());
    setLabelText(ui_->afterSizeLabel, QString());
    ui_->openButton->setFocus();
    setAcceptDrops(true);
}

MainWindow::~MainWindow() = default;

void MainWindow::onAboutClicked()
{
    auto dialog = std::make_unique<AboutDialog>(this);
    dialog->exec();
}

void MainWindow::onExitClicked() { close(); }

void MainWindow::onAdjustClicked()
{
    const photo::Graphic* before = ui_->beforePane->picture().graphic();
    if (!before) {
        showMessage(QStringLiteral("没有显示的图片."));
        return;
    }
    const BusyCursor busy;
    showStretched(*before, targetWidth_, targetHeight_);
    setLabelText(ui_->afterSizeLabel, sizeLine(ui_->afterPane->picture()));
}

void MainWindow::showStretched(const photo::Graphic& graphic, int width, int height)
{
    const std::unique_ptr<photo::JpegImage> adjusted = photo::adjustPhoto(graphic, width, height);
    ui_->afterPane->picture().setGraphic(adjusted.get());
}

void MainWindow::onOpenClicked()
{
    if (!openDialog_.exec(this))
        return;
    openPhoto(openDialog_.fileName);
}

void MainWindow::openPhoto(const QString& fileName)
{
    const BusyCursor busy;
    openDialog_.fileName = fileName;
    ui_->beforePane->picture().loadFromFile(QFile::encodeName(fileName).toStdString());
    setLabelText(ui_->beforeSizeLabel, sizeLine(ui_->beforePane->picture()));
    // A JPEG decodes on its first paint: painted now, that happens under the wait cursor.
    ui_->beforePane->repaint();
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    if (!droppedPhoto(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dragMoveEvent(QDragMoveEvent* event)
{
    if (!droppedPhoto(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event)
{
    const QString photo = droppedPhoto(event->mimeData());
    if (photo.isEmpty())
        return;
    event->acceptProposedAction();
    // Opened once the drop is over: a failure box must not run its modal loop inside the
    // drag and drop protocol, with the file manager still waiting for the answer.
    QTimer::singleShot(0, this, [this, photo] { runHandler([this, photo] { openPhoto(photo); }); });
}

void MainWindow::onSaveClicked()
{
    const photo::Graphic* after = ui_->afterPane->picture().graphic();
    if (!after) {
        applicationMessageBox(QStringLiteral("没有调整好的图片."), QString(), QMessageBox::NoIcon);
        return;
    }
    if (!saveDialog_.exec(this))
        return;
    QString extension;
    if (after->kind() == photo::GraphicKind::Jpeg)
        extension = QStringLiteral(".jpg");
    if (after->kind() == photo::GraphicKind::Bitmap)
        extension = QStringLiteral(".bmp");
    ui_->afterPane->picture().saveToFile(QFile::encodeName(saveDialog_.fileName + extension).toStdString());
}

std::array<QWidget*, 7> MainWindow::focusCycle() const
{
    return {ui_->openButton, ui_->saveButton,  ui_->adjustButton, ui_->beforePanel,
            ui_->afterPanel, ui_->aboutButton, ui_->exitButton};
}

std::array<QPushButton*, 5> MainWindow::mnemonicOrder() const
{
    return {ui_->openButton, ui_->saveButton, ui_->adjustButton, ui_->aboutButton, ui_->exitButton};
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType())
        return handleKey(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

bool MainWindow::handleKey(QKeyEvent* key)
{
    const Qt::KeyboardModifiers mods = key->modifiers() & ~Qt::KeypadModifier;
    switch (key->key()) {
    case Qt::Key_Right:
    case Qt::Key_Down:
        if (mods != Qt::NoModifier)
            return false;
        moveFocus(+1);
        return true;
    case Qt::Key_Left:
    case Qt::Key_Up:
        if (mods != Qt::NoModifier)
            return false;
        moveFocus(-1);
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // No button is the default, yet Enter clicks whichever button has the focus.
        if (mods != Qt::NoModifier)
            return false;
        if (auto* button = qobject_cast<QPushButton*>(focusWidget())) {
            button->click();
            return true;
        }
        return false;
    default:
        break;
    }
    // Mnemonics: no control here takes typed characters, so a plain letter works like Alt+letter.
    if (mods & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    for (QPushButton* button : mnemonicOrder()) {
        const QKeySequence mnemonic = QKeySequence::mnemonic(button->text());
        if (!mnemonic.isEmpty() && mnemonic[0].key() == Qt::Key(key->key()) && button->isVisible() &&
            button->isEnabled()) {
            button->click();
            return true;
        }
    }
    return false;
}

void MainWindow::moveFocus(int step)
{
    const auto cycle = focusCycle();
    const auto current = std::find(cycle.begin(), cycle.end(), focusWidget());
    const int from = current == cycle.end() ? 0 : int(current - cycle.begin());
    const int count = int(cycle.size());
    cycle[size_t((from + step + count) % count)]->setFocus(Qt::OtherFocusReason);
}

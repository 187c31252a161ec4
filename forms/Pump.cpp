/*
 * Runs the photo adjustment window. Image1 holds a photo opened from a file, and Button3 stretches
 * it onto TargetWidth x TargetHeight into Image2. Button6 saves that result, and each size label
 * is refreshed after a load or an adjust. Key presses on the window and on every control in
 * focusCycle go through handleKey. It moves the focus with the arrow keys, clicks the focused
 * button on Enter and clicks a button by its mnemonic letter.
 */
#include "Pump.h"
#include "ui_Pump.h"

#include "Adjust.h"
#include "MessageBoxes.h"
#include "TApplication.h"
#include "UntAbout.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
#include <QKeySequence>
#include <QScopeGuard>

#include <algorithm>
#include <memory>

namespace {

QString sizeLine(const TPicture& picture)
{
    return QStringLiteral("宽:%1 高:%2 像素").arg(picture.width()).arg(picture.height());
}

// Labels size themselves to their text; the left edge stays where it is.
void setLabelText(QLabel* label, const QString& text)
{
    label->setText(text);
    label->adjustSize();
}

}  // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), ui(std::make_unique<Ui::TForm1>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setWindowIcon(QIcon(QStringLiteral(":/photoadjust.ico")));
    // The form is designed in pixels; a .ui file can only give a font in points.
    QFont formFont = font();
    formFont.setPixelSize(12);
    setFont(formFont);
    setFixedSize(376, 255);
    move(228, 156);

    // The filter also goes on each control in the cycle, because a key press reaches the focused
    // control first and not the window.
    for (QWidget* w : focusCycle())
        w->installEventFilter(this);
    installEventFilter(this);
    // Mnemonics are the window's: they click at once and leave the focus where it is, with or
    // without Alt (see handleKey), so Qt's own Alt shortcuts on the buttons stay off.
    for (QPushButton* b : mnemonicOrder())
        b->setShortcut(QKeySequence());

    connect(ui->Button1, &QPushButton::clicked, this, [this] { runHandler([this] { Button1Click(); }); });
    connect(ui->Button2, &QPushButton::clicked, this, [this] { runHandler([this] { Button2Click(); }); });
    connect(ui->Button3, &QPushButton::clicked, this, [this] { runHandler([this] { Button3Click(); }); });
    connect(ui->Button4, &QPushButton::clicked, this, [this] { runHandler([this] { Button4Click(); }); });
    connect(ui->Button6, &QPushButton::clicked, this, [this] { runHandler([this] { Button6Click(); }); });

    ui->Button4->setFocus();
    // FormCreate runs after setupUi, since it writes into labels that ui has made.
    FormCreate();
}

TForm1::~TForm1() = default;

void TForm1::FormCreate()
{
    TargetWidth = TargetPhotoWidth;
    TargetHeight = TargetPhotoHeight;
    OpenD1.Filter = QStringLiteral("JPG文件(*.jpg)|*.JPG|位图文件(*.bmp)|*.BMP");
    SaveD1.Filter = QStringLiteral("JPG文件(*.jpg)|*.JPG");
    setLabelText(ui->Label1, QString());
    setLabelText(ui->Label2, QString());
}

void TForm1::FormClose()
{
    // Nothing to ask and nothing to keep: closing the main window ends the program.
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    // The close is always accepted, so the window closes without asking.
    event->accept();
}

void TForm1::Button1Click()
{
    auto dialog = std::make_unique<TFrmAbout>(this);
    // FrmAbout points at the dialog only while it runs. The guard is declared after the dialog, so
    // it clears the pointer before the dialog is destroyed, on a normal return and when exec
    // throws.
    FrmAbout = dialog.get();
    const auto clear = qScopeGuard([] { FrmAbout = nullptr; });
    dialog->exec();
}

void TForm1::Button2Click()
{
    close();
}

void TForm1::Button3Click()
{
    const TGraphic* before = ui->Image1->picture().graphic();
    if (!before) {
        showMessage(QStringLiteral("没有显示的图片."));
        return;
    }
    // The adjusted photo replaces whatever Image2 showed, and Label2 is then read back from
    // Image2's picture.
    ResizePicture(*before, TargetWidth, TargetHeight);
    setLabelText(ui->Label2, sizeLine(ui->Image2->picture()));
}

void TForm1::ResizePicture(const TGraphic& graphic, int AWidth, int AHeight)
{
    // adjusted is freed when this method returns, so setGraphic has to keep its own copy of what
    // it shows.
    const std::unique_ptr<TJPEGImage> adjusted = adjustPhoto(graphic, AWidth, AHeight);
    ui->Image2->picture().setGraphic(adjusted.get());
}

void TForm1::Button4Click()
{
    // A cancelled dialog leaves Image1 and Label1 as they were.
    if (!OpenD1.Execute(this))
        return;
    ui->Image1->picture().loadFromFile(OpenD1.FileName);
    setLabelText(ui->Label1, sizeLine(ui->Image1->picture()));
}

void TForm1::Button6Click()
{
    const TGraphic* after = ui->Image2->picture().graphic();
    if (!after) {
        applicationMessageBox(QStringLiteral("没有调整好的图片."), QString(), QMessageBox::NoIcon);
        return;
    }
    if (!SaveD1.Execute(this))
        return;
    QString extension;
    // The extension comes from the graphic's class name: .jpg for TJPEGImage, .bmp for TBitmap and
    // none for any other class. It is appended to the name exactly as confirmed.
    if (qstrcmp(after->className(), "TJPEGImage") == 0)
        extension = QStringLiteral(".jpg");
    if (qstrcmp(after->className(), "TBitmap") == 0)
        extension = QStringLiteral(".bmp");
    ui->Image2->picture().saveToFile(SaveD1.FileName + extension);
}

std::array<QWidget*, 7> TForm1::focusCycle() const
{
    // The order the arrow keys move through; the two panels sit between Button3 and Button1.
    return {ui->Button4, ui->Button6, ui->Button3, ui->Panel1, ui->Panel2, ui->Button1, ui->Button2};
}

std::array<QPushButton*, 5> TForm1::mnemonicOrder() const
{
    return {ui->Button4, ui->Button6, ui->Button3, ui->Button1, ui->Button2};
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType())
        return handleKey(static_cast<QKeyEvent*>(event));
    return QWidget::eventFilter(watched, event);
}

bool TForm1::handleKey(QKeyEvent* key)
{
    // The keypad flag is masked off, so arrows and Enter from the number pad count as plain keys.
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
        // Enter on a panel, which is not a button, is left unhandled.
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
    // The first button in mnemonicOrder whose mnemonic letter matches is clicked, and hidden or
    // disabled buttons are skipped. Shift and Alt are still allowed, so Shift+O matches like O.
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

void TForm1::moveFocus(int step)
{
    const auto cycle = focusCycle();
    const auto current = std::find(cycle.begin(), cycle.end(), focusWidget());
    // A focus outside the cycle counts as index 0, so Right then moves to Button6.
    const int from = current == cycle.end() ? 0 : int(current - cycle.begin());
    const int count = int(cycle.size());
    // Adding count keeps the index non-negative: from 0 with step -1 gives (0 - 1 + 7) % 7 = 6,
    // which is Button2.
    cycle[size_t((from + step + count) % count)]->setFocus(Qt::OtherFocusReason);
}

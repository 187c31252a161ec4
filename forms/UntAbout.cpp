#include "UntAbout.h"
#include "ui_UntAbout.h"

#include "TApplication.h"
#include "TPlaceOnShow.h"

#include <QCloseEvent>
#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

TFrmAbout* FrmAbout = nullptr;

namespace {
// Five characters appended to the application title in the title line.
constexpr char TitleSuffix[] = " V1.0";
}  // namespace

TFrmAbout::TFrmAbout(QWidget* owner) : QDialog(owner), ui(std::make_unique<Ui::TFrmAbout>())
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(486, 334);

    // The form is designed in pixels; a .ui file can only give a font in points.
    QFont dialogFont = font();
    dialogFont.setPixelSize(11);
    setFont(dialogFont);
    QFont song(QStringLiteral("宋体"));
    song.setPixelSize(12);
    for (QWidget* w : {static_cast<QWidget*>(ui->Label1), static_cast<QWidget*>(ui->Label2),
                       static_cast<QWidget*>(ui->LabelTitle), static_cast<QWidget*>(ui->Label4),
                       static_cast<QWidget*>(ui->Bbt_Exit), static_cast<QWidget*>(ui->meoGX)})
        w->setFont(song);

    // The rights notice keeps its width and grows to the lines it wraps to; the support line
    // fits its text.
    ui->Label2->resize(ui->Label2->width(), ui->Label2->heightForWidth(ui->Label2->width()));
    ui->Label4->adjustSize();

    QPalette strip = ui->GroupBox2->palette();
    strip.setColor(QPalette::Window, strip.color(QPalette::Inactive, QPalette::Dark));
    ui->GroupBox2->setPalette(strip);

    QFile record(QStringLiteral(":/about-picture.rec"));
    if (record.open(QIODevice::ReadOnly))
        ui->Image1->picture().readRecord(record.readAll());

    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    installEventFilter(this);
    connect(ui->Bbt_Exit, &QPushButton::clicked, this, [this] { runHandler([this] { Bbt_ExitClick(); }); });

    FormCreate();
}

TFrmAbout::~TFrmAbout() = default;

void TFrmAbout::FormCreate()
{
    ui->LabelTitle->setText(QStringLiteral("版本：  ") + TApplication::title() + QLatin1String(TitleSuffix));
}

void TFrmAbout::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFrmAbout::FormShow()
{
    // Centred on the primary screen's whole area, outer frame included, and not clamped: a
    // dialog larger than the screen starts left of or above it.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    placeWindow(this, [screen](const QSize& outer) { return placeInArea(QRect(QPoint(0, 0), screen.size()), outer, 2); });
}

void TFrmAbout::Bbt_ExitClick()
{
    close();
}

void TFrmAbout::closeEvent(QCloseEvent* event)
{
    FormClose();
    QDialog::closeEvent(event);
}

void TFrmAbout::FormClose()
{
    // Whoever built the dialog destroys it once the modal loop has returned.
}

bool TFrmAbout::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType())
        return FormShortCut(*static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

bool TFrmAbout::FormShortCut(const QKeyEvent& key)
{
    if (key.key() == Qt::Key_Escape) {
        Bbt_ExitClick();
        // Used up: QDialog would otherwise reject the already closing dialog a second time.
        return true;
    }
    // The button's mnemonic also works without Alt while the button has the focus; the memo
    // takes typed characters, so there the plain letter is the memo's.
    const bool plain = !(key.modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier));
    if (plain && key.key() == Qt::Key_O && focusWidget() == ui->Bbt_Exit) {
        ui->Bbt_Exit->click();
        return true;
    }
    return false;
}

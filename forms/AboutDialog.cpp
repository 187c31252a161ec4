#include "AboutDialog.h"
#include "ui_AboutDialog.h"

#include "FailureDisplay.h"
#include "WindowPlacer.h"

#include <QFile>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>

AboutDialog* AboutDialog::current_ = nullptr;

namespace {
// Five characters appended to the application title in the title line.
constexpr char TitleSuffix[] = " V1.0";
}  // namespace

AboutDialog::AboutDialog(QWidget* owner) : QDialog(owner), ui_(std::make_unique<Ui::AboutDialog>())
{
    ui_->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint);
    setFixedSize(486, 334);

    // The form is designed in pixels; a .ui file can only give a font in points.
    QFont dialogFont = font();
    dialogFont.setPixelSize(11);
    setFont(dialogFont);
    QFont song(QStringLiteral("宋体"));
    song.setPixelSize(12);
    for (QWidget* w : {static_cast<QWidget*>(ui_->thanksLabel), static_cast<QWidget*>(ui_->rightsLabel),
                       static_cast<QWidget*>(ui_->versionLabel), static_cast<QWidget*>(ui_->supportLabel),
                       static_cast<QWidget*>(ui_->okButton), static_cast<QWidget*>(ui_->creditsMemo)})
        w->setFont(song);

    // The rights notice keeps its width and grows to the lines it wraps to; the support line
    // fits its text.
    ui_->rightsLabel->resize(ui_->rightsLabel->width(), ui_->rightsLabel->heightForWidth(ui_->rightsLabel->width()));
    ui_->supportLabel->adjustSize();

    QPalette strip = ui_->creditsStrip->palette();
    strip.setColor(QPalette::Window, strip.color(QPalette::Inactive, QPalette::Dark));
    ui_->creditsStrip->setPalette(strip);

    QFile record(QStringLiteral(":/about-picture.rec"));
    if (record.open(QIODevice::ReadOnly))
        ui_->pictureView->picture().readRecord(record.readAll().toStdString());

    for (QWidget* w : findChildren<QWidget*>())
        w->installEventFilter(this);
    installEventFilter(this);
    connect(ui_->okButton, &QPushButton::clicked, this, [this] { runHandler([this] { onOkClicked(); }); });

    ui_->versionLabel->setText(QStringLiteral("版本：  ") + applicationTitle() + QLatin1String(TitleSuffix));
    current_ = this;
}

AboutDialog::~AboutDialog() { current_ = nullptr; }

void AboutDialog::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Centred on the primary screen's whole area, outer frame included, and not clamped: a
    // dialog larger than the screen starts left of or above it.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    placeWindow(this,
                [screen](const QSize& outer) { return placeInArea(QRect(QPoint(0, 0), screen.size()), outer, 2); });
}

void AboutDialog::onOkClicked() { close(); }

bool AboutDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::KeyPress && watched->isWidgetType())
        return handleShortcut(*static_cast<QKeyEvent*>(event));
    return QDialog::eventFilter(watched, event);
}

bool AboutDialog::handleShortcut(const QKeyEvent& key)
{
    if (key.key() == Qt::Key_Escape) {
        onOkClicked();
        // Used up: QDialog would otherwise reject the already closing dialog a second time.
        return true;
    }
    // The dialog has no default button: Enter clicks the button only while it has the focus.
    // The read-only memo ignores Enter, and QDialog would then press its auto-default button.
    if ((key.key() == Qt::Key_Return || key.key() == Qt::Key_Enter) && focusWidget() != ui_->okButton)
        return true;
    // The button's mnemonic also works without Alt while the button has the focus; the memo
    // takes typed characters, so there the plain letter is the memo's.
    const bool plain = !(key.modifiers() & (Qt::AltModifier | Qt::ControlModifier | Qt::MetaModifier));
    if (plain && key.key() == Qt::Key_O && focusWidget() == ui_->okButton) {
        ui_->okButton->click();
        return true;
    }
    return false;
}

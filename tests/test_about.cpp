// The About dialog, opened from the main window as a user does and closed every way there is.
#include "AboutDialog.h"
#include "Application.h"
#include "FailureDisplay.h"
#include "GuiTestSupport.h"
#include "MainWindow.h"
#include "WindowPlacer.h"

#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

#include <memory>

using namespace photo;

using guitest::ModalAnswer;

namespace {

// Holds what the answer copies out of the open dialog, so the checks can run after the modal loop
// has returned; referenceSet records whether AboutDialog::current() pointed at this very dialog
// while it was open.
struct AboutSeen {
    QString caption;
    QString titleLine;
    QSize clientSize;
    QRect frame;
    QString focus;
    int rightsHeight = 0;
    int rightsLineHeight = 0;
    QColor pictureTop;
    QColor pictureBackground;
    bool referenceSet = false;
};

// Each test starts from a freshly shown, active main window, because openAbout sends its key to
// that window's focus widget.
class AboutTest : public ::testing::Test {
protected:
    std::unique_ptr<MainWindow> form;

    void SetUp() override { form = guitest::showMainWindow(); }

    // Opens the dialog with the About mnemonic, lets `act` work on it, and returns once the
    // dialog's modal loop has ended.
    int openAbout(const std::function<void(AboutDialog*)>& act)
    {
        // The answerer must exist before the key click: the click does not return until the
        // dialog's modal loop ends, and only the answerer's timer can reach the dialog from inside
        // that loop.
        ModalAnswer<AboutDialog> answer(act);
        // Without a window manager nothing hands the activation back after an earlier dialog.
        QApplication::setActiveWindow(form.get());
        // Returning 0 makes a test that expects one answered dialog fail, instead of sending Alt+A
        // to a window that would not receive it.
        if (!QTest::qWaitForWindowActive(form.get()))
            return 0;
        // keyClick returns only once the dialog has closed, so count() then tells how many dialogs
        // were answered: 1 in the normal case.
        QTest::keyClick(form->focusWidget(), Qt::Key_A, Qt::AltModifier);
        return answer.count();
    }
};

TEST_F(AboutTest, ShowsTheTitleLineCentredOnTheScreen)
{
    AboutSeen seen;
    ASSERT_EQ(openAbout([&](AboutDialog* about) {
                  const auto* rights = about->findChild<QLabel*>(QStringLiteral("rightsLabel"));
                  auto* image = about->findChild<QWidget*>(QStringLiteral("pictureView"));
                  // grab() renders the picture widget into an image; the pixel at (50, 5) lies
                  // near its top edge and is compared below with the dialog's window colour.
                  const QImage picture = image->grab().toImage();
                  seen = {about->windowTitle(),
                          about->findChild<QLabel*>(QStringLiteral("versionLabel"))->text(),
                          about->size(),
                          about->frameGeometry(),
                          QApplication::focusWidget()->objectName(),
                          rights->height(),
                          rights->fontMetrics().lineSpacing(),
                          picture.pixelColor(50, 5),
                          about->palette().color(QPalette::Window),
                          AboutDialog::current() == about};
                  // Closing here ends the modal loop; ModalAnswer would reject the dialog anyway
                  // if it were still visible.
                  about->close();
              }),
              1);
    EXPECT_EQ(seen.caption, QStringLiteral("关于本系统"));
    EXPECT_EQ(seen.titleLine, QStringLiteral("版本：  照片调整 V1.0"));
    // 486 x 334 is the size without the frame; the centring check uses the frame rectangle
    // instead.
    EXPECT_EQ(seen.clientSize, QSize(486, 334));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Integer division: on a 1280-wide screen a 500-wide frame must start at (1280 - 500) / 2 =
    // 390.
    EXPECT_EQ(seen.frame.topLeft(),
              QPoint((screen.width() - seen.frame.width()) / 2, (screen.height() - seen.frame.height()) / 2));
    EXPECT_EQ(seen.focus, QStringLiteral("okButton"));
    // The rights notice wraps to two lines.
    EXPECT_GE(seen.rightsHeight, 2 * seen.rightsLineHeight - 2);
    // With a line spacing of 15 the height must lie in 28 to 44: two lines, less up to 2 pixels,
    // but fewer than three.
    EXPECT_LT(seen.rightsHeight, 3 * seen.rightsLineHeight);
    // The picture is drawn, not the dialog's background.
    EXPECT_NE(seen.pictureTop, seen.pictureBackground);
    // After the loop current() must be null again, and no AboutDialog may remain among the main
    // window's children.
    EXPECT_TRUE(seen.referenceSet);
    EXPECT_EQ(AboutDialog::current(), nullptr);
    EXPECT_TRUE(form->findChildren<AboutDialog*>().isEmpty());
}

// The changed title is global state; the next test's SetUp sets it back through showMainWindow.
TEST_F(AboutTest, EachOpeningBuildsANewDialog)
{
    QString first;
    QString second;
    openAbout([&](AboutDialog* about) {
        first = about->findChild<QLabel*>(QStringLiteral("versionLabel"))->text();
        about->close();
    });
    // The title line reads the application title when the dialog is built.
    setApplicationTitle(QStringLiteral("另一个"));
    openAbout([&](AboutDialog* about) {
        second = about->findChild<QLabel*>(QStringLiteral("versionLabel"))->text();
        about->close();
    });
    EXPECT_EQ(first, QStringLiteral("版本：  照片调整 V1.0"));
    EXPECT_EQ(second, QStringLiteral("版本：  另一个 V1.0"));
    EXPECT_TRUE(form->findChildren<AboutDialog*>().isEmpty());
    EXPECT_EQ(AboutDialog::current(), nullptr);
}

// One key press in the open dialog: the widget holding the focus first, the key and modifiers,
// whether the dialog must close, and the widget that must hold the focus if it stays; focusAfter
// is nullptr, and never read, for closing cases.
struct CloseCase {
    const char* desc;
    const char* focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    bool closes;
    const char* focusAfter;  // when it does not close
};

// CTest lists each case by this text instead of the struct's bytes.
inline void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.desc; }

class AboutKeys : public AboutTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(AboutKeys, CloseOrStay)
{
    const CloseCase& c = GetParam();
    bool closed = false;
    QString focusAfter;
    openAbout([&](AboutDialog* about) {
        // focus and focusAfter are object names of the dialog's widgets; the key then goes to
        // whichever widget holds the focus.
        about->findChild<QWidget*>(QString::fromLatin1(c.focus))->setFocus();
        QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
        // A closing case waits up to five seconds for the dialog to hide; a staying case waits
        // only 50 ms, long enough to see an unwanted close.
        closed = QTest::qWaitFor([&] { return !about->isVisible(); }, c.closes ? 5000 : 50);
        // The focus widget can be null once the dialog has closed, and focusAfter is checked only
        // for cases that stay.
        if (QApplication::focusWidget())
            focusAfter = QApplication::focusWidget()->objectName();
    });
    EXPECT_EQ(closed, c.closes);
    if (!c.closes) {
        EXPECT_EQ(focusAfter, QString::fromLatin1(c.focusAfter));
    }
}

// Escape closes from either widget, with or without Shift; Return, Space and plain O close only
// from the button, while on the memo O and both Enter keys stay; Alt+O closes from the memo; Tab
// moves the focus between the two widgets.
INSTANTIATE_TEST_SUITE_P(
    About, AboutKeys,
    ::testing::Values(
        CloseCase{"escape_on_button", "okButton", Qt::Key_Escape, Qt::NoModifier, true, nullptr},
        CloseCase{"escape_on_memo", "creditsMemo", Qt::Key_Escape, Qt::NoModifier, true, nullptr},
        CloseCase{"shift_escape_on_memo", "creditsMemo", Qt::Key_Escape, Qt::ShiftModifier, true, nullptr},
        CloseCase{"enter_on_button", "okButton", Qt::Key_Return, Qt::NoModifier, true, nullptr},
        CloseCase{"space_on_button", "okButton", Qt::Key_Space, Qt::NoModifier, true, nullptr},
        CloseCase{"alt_o_on_memo", "creditsMemo", Qt::Key_O, Qt::AltModifier, true, nullptr},
        CloseCase{"o_on_button", "okButton", Qt::Key_O, Qt::NoModifier, true, nullptr},
        CloseCase{"o_on_memo_stays", "creditsMemo", Qt::Key_O, Qt::NoModifier, false, "creditsMemo"},
        CloseCase{"enter_on_memo_stays", "creditsMemo", Qt::Key_Return, Qt::NoModifier, false, "creditsMemo"},
        CloseCase{"keypad_enter_on_memo_stays", "creditsMemo", Qt::Key_Enter, Qt::KeypadModifier, false, "creditsMemo"},
        CloseCase{"tab_button_to_memo", "okButton", Qt::Key_Tab, Qt::NoModifier, false, "creditsMemo"},
        CloseCase{"tab_memo_to_button", "creditsMemo", Qt::Key_Tab, Qt::NoModifier, false, "okButton"}),
    [](const auto& info) { return std::string(info.param.desc); });

// text starts as "unset" so that a dialog never answered fails the empty check; typing xyz must
// leave the memo empty.
TEST_F(AboutTest, TheMemoIsReadOnlyAndEmpty)
{
    bool readOnly = false;
    QString text = QStringLiteral("unset");
    openAbout([&](AboutDialog* about) {
        auto* memo = about->findChild<QPlainTextEdit*>(QStringLiteral("creditsMemo"));
        memo->setFocus();
        QTest::keyClicks(memo, QStringLiteral("xyz"));
        readOnly = memo->isReadOnly();
        text = memo->toPlainText();
        about->close();
    });
    EXPECT_TRUE(readOnly);
    EXPECT_EQ(text, QString());
}

// Inputs to placeInArea, the area, the window size and the share, with the top-left corner it must
// return.
struct PlaceCase {
    const char* desc;
    QRect area;
    QSize size;
    int share;
    QPoint expected;
};

// CTest lists each case by this text instead of the struct's bytes.
inline void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.desc; }

class Placement : public ::testing::TestWithParam<PlaceCase> {};

TEST_P(Placement, DividesTheFreeSpaceTowardZero)
{
    EXPECT_EQ(placeInArea(GetParam().area, GetParam().size, GetParam().share), GetParam().expected);
}

// The expected corners show the horizontal free space always halved and the vertical free space
// divided by share, truncated toward zero and added to the area's origin: second_monitor gives
// 1280 + (1024 - 500) / 2 = 1542 and (768 - 400) / 3 = 122; larger_than_screen gives (800 - 805) /
// 2 = -2 and (600 - 611) / 2 = -5, so an oversized window starts left of and above the area.
INSTANTIATE_TEST_SUITE_P(
    Dialogs, Placement,
    ::testing::Values(PlaceCase{"centred", {0, 0, 1280, 1024}, {491, 359}, 2, {394, 332}},
                      PlaceCase{"odd_difference_rounds_down", {0, 0, 800, 600}, {495, 335}, 2, {152, 132}},
                      PlaceCase{"larger_than_screen_not_clamped", {0, 0, 800, 600}, {805, 611}, 2, {-2, -5}},
                      PlaceCase{"third_of_free_height", {0, 0, 800, 600}, {600, 300}, 3, {100, 100}},
                      PlaceCase{"second_monitor", {1280, 0, 1024, 768}, {500, 400}, 3, {1542, 122}}),
    [](const auto& info) { return std::string(info.param.desc); });

}  // namespace

// The main window driven like a user would: real widgets, real file dialogs and message boxes.
#include "AboutDialog.h"
#include "Application.h"
#include "Exceptions.h"
#include "GuiTestSupport.h"
#include "MainWindow.h"
#include "OrientationFixture.h"
#include "PicturePane.h"
#include "TestSupport.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFrame>
#include <QGuiApplication>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QScreen>
#include <QSignalBlocker>
#include <QTemporaryDir>
#include <QTest>
#include <QToolTip>
#include <QUrl>

#include <memory>
#include <sys/mount.h>
#include <sys/stat.h>

using namespace photo;

using guitest::ModalAnswer;

// Lets GoogleTest print a QString in a failed comparison as quoted text. It sits at the same scope
// as QString, outside the anonymous namespace, so that GoogleTest's lookup of PrintTo by argument
// type finds it.
void PrintTo(const QString& text, std::ostream* out) { *out << '"' << text.toStdString() << '"'; }

namespace {

// Red and Blue are the two halves of splitPhoto. Each channel of one is far from the other's, so
// near() with its default tolerance never takes one for the other.
const QColor Red(220, 30, 30);
const QColor Blue(30, 40, 210);

// Each channel is compared on its own, so JPEG loss and scaling can shift every channel by up to
// the tolerance. For example (200, 50, 40) against Red (220, 30, 30) differs by 20, 20 and 10 and
// counts as near.
bool near(const QColor& a, const QColor& b, int tolerance = 40)
{
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// A 640 x 480 photo, red on the left half and blue on the right.
QImage splitPhoto()
{
    // Format_RGB32 has no alpha, so the saved JPG and BMP files need no transparency handling. The
    // whole image is filled blue first, and then columns 0 to 319 are painted red: column 319 is
    // red and column 320 is blue.
    QImage image(640, 480, QImage::Format_RGB32);
    image.fill(Blue);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width() / 2; ++x)
            image.setPixelColor(x, y, Red);
    return image;
}

// A snapshot of a message box, taken while it is still up. Once OK is clicked the box is gone, so
// the tests check these copies afterwards. The button count and frame feed the checks on
// one-button boxes and on centring.
struct BoxSeen {
    QString text;
    QString title;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    int buttons = 0;
    QRect frame;
};

// Records the next message box and presses its OK button.
std::unique_ptr<ModalAnswer<QMessageBox>> answerBox(BoxSeen& seen)
{
    // The callback captures `seen` by reference, so the caller's BoxSeen must outlive the returned
    // answer. Every test declares it first so that this holds. The answer is held through a
    // pointer so that a test can replace it with a fresh one, as the adjust-and-save failure test
    // does.
    return std::make_unique<ModalAnswer<QMessageBox>>([&seen](QMessageBox* box) {
        seen = {box->text(), box->windowTitle(), box->icon(), int(box->buttons().size()), box->frameGeometry()};
        // The fields are copied before the click, because clicking OK ends the box's modal loop.
        if (QAbstractButton* ok = box->button(QMessageBox::Ok))
            ok->click();  // otherwise the answer's own clean-up closes it
    });
}

// Types a name into the file dialog's name box as a user does: with the focus there, typing
// replaces the file the dialog had preselected.
void typeName(QFileDialog* dialog, QLineEdit* edit, const QString& name)
{
    // Without the dialog being the active window, the focus set next would not put the keyboard in
    // the name box. The dialog treats typing with the focus elsewhere differently, as the existing
    // comment explains.
    QApplication::setActiveWindow(dialog);
    edit->setFocus();
    edit->setText(name);
}

// `native` starts true, so a file dialog that never came up fails the tests that expect a
// non-native one. The other fields stay empty in that case.
struct DialogSeen {
    QString nameBox;
    QString filter;
    QStringList filters;
    QRect frame;
    bool native = true;
};

// Each test gets its own temporary folder and a freshly shown main window. Members are destroyed
// in reverse order, so the window goes before the folder and its files are removed.
class MainWindowTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    std::unique_ptr<MainWindow> form;

    void SetUp() override
    {
        ASSERT_TRUE(dir.isValid());
        form = guitest::showMainWindow();
    }

    // Looks a widget up by object name anywhere under the window. A missing name is reported with
    // that name as a test failure rather than passing silently.
    template <typename T = QWidget>
    T* child(const char* name) const
    {
        T* widget = form->findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString labelText(const char* name) const { return child<QLabel>(name)->text(); }
    // Grabs what the pane actually paints, in the pane's own coordinates. A pixel check therefore
    // sees the decoded photo, or the panel behind an empty pane.
    QColor panePixel(const char* pane, int x, int y) const { return child(pane)->grab().toImage().pixelColor(x, y); }

    QString path(const QString& name) const { return dir.filePath(name); }
    // Creates any subfolders in the name first, such as the Chinese folder case. A null format
    // lets QImage choose the format from the suffix. The path is returned even if saving failed;
    // that failure is only recorded, not fatal.
    QString writePhoto(const QString& name, const char* format = nullptr)
    {
        const QString file = path(name);
        QDir().mkpath(QFileInfo(file).path());
        EXPECT_TRUE(splitPhoto().save(file, format)) << file.toStdString();
        return file;
    }

    // Presses `button`, and in the file dialog that opens types `name` and confirms it, or
    // cancels when `name` is empty. Returns what the dialog showed when it came up.
    DialogSeen runFileDialog(const char* button, const QString& name)
    {
        DialogSeen seen;
        // The answer is armed before the button is clicked. Its callback runs once the file dialog
        // is up in its modal loop and must end that loop, by reject or accept, or the click would
        // never return.
        ModalAnswer<QFileDialog> answer([&](QFileDialog* dialog) {
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            seen = {edit ? edit->text() : QString(), dialog->selectedNameFilter(), dialog->nameFilters(),
                    dialog->frameGeometry(), !dialog->testOption(QFileDialog::DontUseNativeDialog)};
            // An empty name means cancel. A dialog without the Qt name box, which happens when the
            // dialog is native, is also cancelled, because nothing can be typed into it.
            if (name.isEmpty() || !edit) {
                dialog->reject();
                return;
            }
            typeName(dialog, edit, name);
            // QFileDialog declares its accept() protected. Calling it through QDialog still
            // reaches the file dialog's override by virtual dispatch, so the dialog handles the
            // typed name just as for a click on its Open button.
            static_cast<QDialog*>(dialog)->accept();
        });
        child<QPushButton>(button)->click();
        // Exactly one dialog must have come up. With none, `seen` keeps its defaults and the
        // returned values are meaningless.
        EXPECT_EQ(answer.count(), 1) << "no file dialog after " << button;
        return seen;
    }
    // Both helpers go through the window's own buttons, so every open and save in these tests
    // takes the same path a user's click does.
    DialogSeen open(const QString& name) { return runFileDialog("openButton", name); }
    DialogSeen save(const QString& name) { return runFileDialog("saveButton", name); }

    void adjust() { child<QPushButton>("adjustButton")->click(); }
};

TEST_F(MainWindowTest, ComesUpAsDesignedWithEmptyPanesAndSizeLines)
{
    // The window's fixed title. Message boxes further down are expected to carry the same caption.
    EXPECT_EQ(form->windowTitle(), QStringLiteral("照片调整"));
    EXPECT_EQ(form->size(), QSize(376, 255));
    // Equal minimum and maximum sizes make the window fixed-size, matching the 376 x 255 checked
    // above.
    EXPECT_EQ(form->minimumSize(), form->maximumSize());
    EXPECT_EQ(form->frameGeometry().topLeft(), QPoint(228, 156));
    EXPECT_FALSE(form->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    EXPECT_EQ(form->font().pixelSize(), 12);

    struct Control {
        const char* name;
        QRect geometry;
        QString text;
    };
    // The about button is expected at 0 x 0 size, yet visible and enabled. The keyboard cases
    // reach it by Tab and by its letter even though it cannot be seen.
    const Control controls[] = {
        {"openButton", {129, 220, 75, 23}, QStringLiteral("打开(&O)")},
        {"saveButton", {211, 220, 75, 23}, QStringLiteral("保存(&S)")},
        {"adjustButton", {150, 90, 75, 23}, QStringLiteral("调整-->")},
        {"aboutButton", {9, 220, 0, 0}, QStringLiteral("关于(&A)")},
        {"exitButton", {293, 220, 75, 23}, QStringLiteral("退出(&E)")},
    };
    for (const Control& c : controls) {
        auto* button = child<QPushButton>(c.name);
        EXPECT_EQ(button->geometry(), c.geometry) << c.name;
        EXPECT_EQ(button->text(), c.text) << c.name;
        EXPECT_TRUE(button->isVisible() && button->isEnabled()) << c.name;
        // With no default or auto-default button, Return clicks only the button that holds the
        // focus, as the Keyboard cases expect.
        EXPECT_FALSE(button->isDefault() || button->autoDefault()) << c.name;
    }
    auto* panel = child<QFrame>("beforePanel");
    EXPECT_EQ(panel->geometry(), QRect(9, 26, 131, 161));
    EXPECT_EQ(panel->frameShape(), QFrame::Panel);
    EXPECT_EQ(panel->frameShadow(), QFrame::Raised);
    // The after-pane is 110 x 140, and that is the size every adjusted photo comes out at in the
    // tests below.
    EXPECT_EQ(child("afterPane")->geometry(), QRect(10, 10, 110, 140));

    EXPECT_EQ(labelText("beforeCaption"), QStringLiteral("调整前:"));
    EXPECT_EQ(labelText("afterCaption"), QStringLiteral("调整后:"));
    EXPECT_EQ(labelText("beforeSizeLabel"), QString());
    EXPECT_EQ(labelText("afterSizeLabel"), QString());
    // An empty pane shows the panel behind it.
    EXPECT_EQ(panePixel("beforePane", 50, 50), panel->palette().color(QPalette::Window));
    // The open button starts with the focus.
    EXPECT_EQ(form->focusWidget(), child("openButton"));
}

TEST_F(MainWindowTest, BothPanesHintNoPhotoWhenTheMouseRests)
{
    writePhoto(QStringLiteral("a.jpg"), "JPG");
    open(path(QStringLiteral("a.jpg")));  // the hint stays, photo or not
    for (const char* pane : {"beforePane", "afterPane"}) {
        // Hiding any earlier tooltip makes the wait below see this pane's own hint rather than one
        // left from the previous pane.
        QToolTip::hideText();
        QTest::mouseMove(child(pane), QPoint(40, 40));
        (void)QTest::qWaitFor([] { return QToolTip::text() == QStringLiteral("无照片"); });
        EXPECT_EQ(QToolTip::text(), QStringLiteral("无照片"));
        // Moving the mouse off the pane, onto the window, ends the hover before the next pane is
        // tried.
        QTest::mouseMove(form.get(), QPoint(200, 240));
    }
}

TEST_F(MainWindowTest, OpenAdjustSaveWritesTheIdPhoto)
{
    const QString photo = writePhoto(QStringLiteral("portrait.jpg"), "JPG");
    const DialogSeen first = open(photo);
    // Only Qt's own dialog has the fileNameEdit and listView widgets the helpers look for. A
    // native dialog would make every file test cancel.
    EXPECT_FALSE(first.native);
    EXPECT_EQ(first.nameBox, QString());
    // Two filters are expected: the JPG entry, selected first, and the bitmap entry that a later
    // test selects by index 1.
    EXPECT_EQ(first.filters.size(), 2);
    EXPECT_EQ(first.filter, QStringLiteral("JPG文件(*.jpg)"));
    // Horizontally centred on the screen, the top at a third of the free height.
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // For example, a 1920 x 1080 screen and a 600 x 400 dialog give a top-left of (660, 226):
    // (1920 - 600) / 2 = 660 and (1080 - 400) / 3 = 226.
    EXPECT_EQ(first.frame.topLeft(), QPoint(screen.x() + (screen.width() - first.frame.width()) / 2,
                                            screen.y() + (screen.height() - first.frame.height()) / 3));

    EXPECT_EQ(labelText("beforeSizeLabel"), QStringLiteral("宽:640 高:480 像素"));
    auto* label1 = child<QLabel>("beforeSizeLabel");
    EXPECT_EQ(label1->pos(), QPoint(9, 193));
    EXPECT_EQ(label1->size(), label1->sizeHint());
    // The before-pane shows the photo's top-left corner at natural size: red only.
    EXPECT_TRUE(near(panePixel("beforePane", 2, 2), Red));
    EXPECT_TRUE(near(panePixel("beforePane", 107, 137), Red));

    adjust();
    // The whole 640 x 480 photo is scaled to exactly 110 x 140, with no regard for aspect. Column
    // 10 maps to about photo column 58, which is red, and column 100 to about 582, which is blue.
    EXPECT_EQ(labelText("afterSizeLabel"), QStringLiteral("宽:110 高:140 像素"));
    EXPECT_EQ(labelText("beforeSizeLabel"), QStringLiteral("宽:640 高:480 像素"));
    // The after-pane holds the whole photo squeezed: red left, blue right.
    EXPECT_TRUE(near(panePixel("afterPane", 10, 70), Red));
    EXPECT_TRUE(near(panePixel("afterPane", 100, 70), Blue));

    // Saving as "id" writes id.jpg, and the checks below confirm that no bare "id" file appears.
    save(path(QStringLiteral("id")));
    const QByteArray written = testsupport::readFile(path(QStringLiteral("id.jpg")));
    ASSERT_GT(written.size(), 4);
    // FFD8 is JPEG's start-of-image marker, followed here by an APP0 segment marker. FFD9 is
    // end-of-image, so the file is a complete JPEG.
    EXPECT_TRUE(written.startsWith(QByteArray::fromHex("FFD8FFE0")));
    EXPECT_TRUE(written.endsWith(QByteArray::fromHex("FFD9")));
    EXPECT_EQ(QImage::fromData(written, "JPG").size(), QSize(110, 140));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("id"))));

    // The next opening shows the name as confirmed, and a second save writes the same bytes.
    const DialogSeen second = save(path(QStringLiteral("copy.jpg")));
    // The save dialog offers the name as typed, "id", not the file written, id.jpg.
    EXPECT_EQ(second.nameBox, QStringLiteral("id"));
    // ".jpg" is appended even to a name that already ends in it, so copy.jpg becomes copy.jpg.jpg
    // with the very same bytes.
    EXPECT_EQ(testsupport::readFile(path(QStringLiteral("copy.jpg.jpg"))), written);

    // Confirming an existing file asks nothing; the extension goes on behind its name.
    BoxSeen question;
    const auto questionAnswer = answerBox(question);
    save(path(QStringLiteral("id.jpg")));
    // Because the extension is always appended, confirming the existing id.jpg writes id.jpg.jpg.
    // There is no overwrite question, and id.jpg stays untouched.
    EXPECT_EQ(questionAnswer->count(), 0) << question.text.toStdString();
    EXPECT_EQ(testsupport::readFile(path(QStringLiteral("id.jpg.jpg"))), written);
    EXPECT_EQ(testsupport::readFile(path(QStringLiteral("id.jpg"))), written);

    // The open dialog remembers the photo too.
    EXPECT_EQ(open(QString()).nameBox, QStringLiteral("portrait.jpg"));
}

struct OpenCase {
    const char* desc;
    const char* fileName;
    const char* format;
};

// CTest lists each case by this text instead of the struct's bytes.
inline void PrintTo(const OpenCase& c, std::ostream* os) { *os << c.desc; }

// Each OpenCase runs with a fresh fixture, so every file kind starts from an empty window.
class OpensEachKind : public MainWindowTest, public ::testing::WithParamInterface<OpenCase> {};

TEST_P(OpensEachKind, ShowsTheCornerAndTheSizeLine)
{
    const QString photo = writePhoto(QString::fromUtf8(GetParam().fileName), GetParam().format);
    open(photo);
    EXPECT_EQ(labelText("beforeSizeLabel"), QStringLiteral("宽:640 高:480 像素"));
    // Pixel (60, 60) falls in the red left half whichever format was written, so the check
    // confirms that the photo was decoded and drawn.
    EXPECT_TRUE(near(panePixel("beforePane", 60, 60), Red));
    adjust();
    EXPECT_EQ(labelText("afterSizeLabel"), QStringLiteral("宽:110 高:140 像素"));
    EXPECT_TRUE(near(panePixel("afterPane", 100, 70), Blue));
}

// The name generator turns each desc into the test's name. A desc may therefore hold only
// characters GoogleTest accepts in names, such as letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(MainWindow, OpensEachKind,
                         ::testing::Values(OpenCase{"jpeg", "photo.jpg", "JPG"},
                                           OpenCase{"upper_case_jpeg", "PHOTO.JPG", "JPG"},
                                           OpenCase{"jpeg_extension", "photo.jpeg", "JPG"},
                                           OpenCase{"bitmap", "photo.bmp", "BMP"},
                                           OpenCase{"chinese_folder_and_name", "三年级/证件照.jpg", "JPG"}),
                         [](const auto& info) { return std::string(info.param.desc); });

class UprightPhoto : public MainWindowTest, public ::testing::WithParamInterface<orientfixture::UprightCase> {};

TEST_P(UprightPhoto, IsShownMeasuredAndStretchedUpright)
{
    // Each case gives the JPEG bytes to write and the size the photo must show once turned
    // upright.
    const orientfixture::UprightCase& c = GetParam();
    const QString photo = path(QStringLiteral("phone.jpg"));
    testsupport::writeFile(photo, orientfixture::caseJpeg(c));
    open(photo);
    EXPECT_EQ(labelText("beforeSizeLabel"),
              QStringLiteral("宽:%1 高:%2 像素").arg(c.upright.width()).arg(c.upright.height()));
    // The before-pane holds the whole small photo at natural size from its top-left corner.
    const QImage before = child("beforePane")->grab().toImage().copy(QRect(QPoint(0, 0), c.upright));
    EXPECT_TRUE(orientfixture::quartersMatch(before, c)) << "before-pane";
    adjust();
    EXPECT_TRUE(orientfixture::quartersMatch(child("afterPane")->grab().toImage(), c)) << "after-pane";
}

INSTANTIATE_TEST_SUITE_P(MainWindow, UprightPhoto, ::testing::ValuesIn(orientfixture::uprightCases),
                         [](const auto& info) { return std::string(info.param.desc); });

struct DropCase {
    const char* desc;
    // The folder's file URL is put in place of every "%1". A percent-encoding that began with the
    // digit 1 would be replaced too, and none of the cases has one.
    QByteArray uriList;  // "%1" is the test folder, as a file URL's path
    bool opens;
};

inline void PrintTo(const DropCase& c, std::ostream* os) { *os << c.desc; }

class Drop : public MainWindowTest, public ::testing::WithParamInterface<DropCase> {};

// What a file manager hands over: a text/uri-list, names percent-encoded as UTF-8.
TEST_P(Drop, OpensAPhotoAndRefusesAnythingElseSilently)
{
    // The dropped names refer to these: photos of three kinds, a PNG that must be refused, and a
    // folder whose name ends in .jpg.
    writePhoto(QStringLiteral("三年级/张三.JPEG"), "JPG");
    writePhoto(QStringLiteral("a.bmp"), "BMP");
    writePhoto(QStringLiteral("b.jpg"), "JPG");
    writePhoto(QStringLiteral("emblem.png"), "PNG");
    QDir().mkpath(path(QStringLiteral("folder.jpg")));
    QMimeData data;
    const QByteArray folder = QUrl::fromLocalFile(dir.path()).toEncoded();
    // A copy is taken because replace() changes the array in place and the parameter is const.
    data.setData(QStringLiteral("text/uri-list"), QByteArray(GetParam().uriList).replace("%1", folder));

    BoxSeen box;
    const auto boxAnswer = answerBox(box);
    // Refusal is decided at drag-enter: only a drop that will open is accepted there.
    QDragEnterEvent enter(QPoint(150, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    EXPECT_EQ(enter.isAccepted(), GetParam().opens);
    // The drop is sent even when drag-enter was refused, so a refused drop must also leave the
    // window as it was.
    QDropEvent drop(QPointF(150, 100), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &drop);
    // The photo opens once the drop is over.
    const QString expected = GetParam().opens ? QStringLiteral("宽:640 高:480 像素") : QString();
    // The photo opens only after the drop event returns, so a successful case waits for the size
    // line. A refused case waits a fixed 50 ms to give any wrongly queued open the time to show.
    if (GetParam().opens)
        (void)QTest::qWaitFor([&] { return labelText("beforeSizeLabel") == expected; });
    else
        QTest::qWait(50);
    EXPECT_EQ(labelText("beforeSizeLabel"), expected);
    // No case may bring up a message box: refusals are silent.
    EXPECT_EQ(boxAnswer->count(), 0) << box.text.toStdString();
    if (GetParam().opens) {
        // The open dialog then offers the dropped photo, as if it had been chosen there.
        EXPECT_EQ(open(QString()).nameBox, data.urls().constFirst().fileName());
    }
}

// Only a single existing local file in one of the opened kinds is accepted. Two files, a web
// address, a folder, a missing file or a PNG are all refused.
INSTANTIATE_TEST_SUITE_P(MainWindow, Drop,
                         ::testing::Values(DropCase{"chinese_names_upper_case_jpeg",
                                                    "%1/%E4%B8%89%E5%B9%B4%E7%BA%A7/%E5%BC%A0%E4%B8%89.JPEG\r\n", true},
                                           DropCase{"bitmap", "%1/a.bmp\r\n", true},
                                           DropCase{"png_refused", "%1/emblem.png\r\n", false},
                                           DropCase{"folder_named_like_a_photo_refused", "%1/folder.jpg\r\n", false},
                                           DropCase{"missing_file_refused", "%1/gone.jpg\r\n", false},
                                           DropCase{"two_photos_refused", "%1/a.bmp\r\n%1/b.jpg\r\n", false},
                                           DropCase{"web_address_refused", "https://example.org/b.jpg\r\n", false}),
                         [](const auto& info) { return std::string(info.param.desc); });

TEST_F(MainWindowTest, TheOpenDialogRemembersTheChosenFileKind)
{
    open(writePhoto(QStringLiteral("photo.bmp"), "BMP"));
    // Pick the bitmap entry the way a user would, then confirm.
    ModalAnswer<QFileDialog> answer([&](QFileDialog* dialog) {
        // Index 1 is the bitmap entry, chosen through the dialog the way the combo box would
        // choose it.
        dialog->selectNameFilter(dialog->nameFilters().value(1));
        typeName(dialog, dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")),
                 path(QStringLiteral("photo.bmp")));
        static_cast<QDialog*>(dialog)->accept();
    });
    // The button is clicked directly because this answer does its own typing, not runFileDialog's.
    child<QPushButton>("openButton")->click();
    const DialogSeen next = open(QString());
    EXPECT_EQ(next.filter, QStringLiteral("位图文件(*.bmp)"));
}

// Where a typed path passes folders (…/w on the way to …/w/small.jpg, beside …/w1), Qt's dialog
// selects each folder in its list as its name is typed and deselects it at the next key; a
// selection that the file system model's background scan makes good only after that key is
// never undone. Such a late selection is made here by hand: the shown folder w1 first, which
// greys 打开 in Qt's dialog, then the passed folder w.
TEST_F(MainWindowTest, EnterOpensTheTypedNameWhateverTheListHasSelected)
{
    const QString small = writePhoto(QStringLiteral("w/small.jpg"), "JPG");
    QDir().mkpath(path(QStringLiteral("w1")));
    // The photo in w1 is 320 x 240, so the size line tells it apart from the 640 x 480 small.jpg.
    ASSERT_TRUE(QImage(splitPhoto().scaled(320, 240)).save(path(QStringLiteral("w1/big.jpg")), "JPG"));
    // Opening w1/big.jpg first makes w1 the place the next dialog starts in, with its file
    // preselected.
    open(path(QStringLiteral("w1/big.jpg")));
    ASSERT_EQ(labelText("beforeSizeLabel"), QStringLiteral("宽:320 高:240 像素"));

    bool acceptEnabled = false;
    ModalAnswer<QFileDialog> answer([&](QFileDialog* dialog) {
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        auto* model = qobject_cast<QFileSystemModel*>(view->model());
        {
            // The name box as the keys left it, the preselected file deselected by the first
            // of them; the dialog's own handling of each key is over.
            const QSignalBlocker keysDone(edit);
            typeName(dialog, edit, small);
            view->selectionModel()->clearSelection();
        }
        // w1 is selected first and w second, the order in which the late selections of the
        // existing comment arrive.
        for (const QString& folder : {path(QStringLiteral("w1")), path(QStringLiteral("w"))})
            view->selectionModel()->select(model->index(folder),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // This records whether the Open button is enabled with the folders still selected. The
        // test then expects it enabled.
        acceptEnabled = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->isEnabled();
        QTest::keyClick(edit, Qt::Key_Return);
    });
    child<QPushButton>("openButton")->click();
    ASSERT_EQ(answer.count(), 1);
    EXPECT_TRUE(acceptEnabled);
    // A size of 640 x 480 shows that small.jpg was opened, not big.jpg or a folder.
    EXPECT_EQ(labelText("beforeSizeLabel"), QStringLiteral("宽:640 高:480 像素"));
    EXPECT_EQ(open(QString()).nameBox, QStringLiteral("small.jpg"));
}

// A .bmp opened by its typed path while the JPG entry is selected: the next dialog keeps the
// JPG entry and lists only what it matches, and the remembered name opens with one Enter.
TEST_F(MainWindowTest, ABitmapTypedUnderTheJpgEntryLeavesTheNextDialogIntact)
{
    writePhoto(QStringLiteral("photos/a.jpg"), "JPG");
    const QString scan = writePhoto(QStringLiteral("photos/scan.bmp"), "BMP");
    // The first dialog starts on the JPG entry, and the bitmap is opened by typing its full path
    // under that entry.
    ASSERT_EQ(open(scan).filter, QStringLiteral("JPG文件(*.jpg)"));
    ASSERT_EQ(labelText("beforeSizeLabel"), QStringLiteral("宽:640 高:480 像素"));

    struct {
        QString filter, typeBox, nameBox;
        QStringList listed;
        bool acceptEnabled = false;
        bool acceptedByEnter = false;
    } seen;
    ModalAnswer<QFileDialog> answer([&](QFileDialog* dialog) {
        auto* view = dialog->findChild<QListView*>(QStringLiteral("listView"));
        (void)QTest::qWaitFor([&] { return view->model()->rowCount(view->rootIndex()) > 0; });
        QTest::qWait(200);  // the file system model sorts and filters after loading
        for (int row = 0; row < view->model()->rowCount(view->rootIndex()); ++row)
            seen.listed << view->model()->index(row, 0, view->rootIndex()).data().toString();
        auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        seen.filter = dialog->selectedNameFilter();
        seen.typeBox = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText();
        seen.nameBox = edit->text();
        seen.acceptEnabled = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Open)->isEnabled();
        QApplication::setActiveWindow(dialog);
        edit->setFocus();
        QTest::keyClick(edit, Qt::Key_Return);
        // The dialog counts as accepted by Enter only if that one key both closed it and gave
        // Accepted.
        seen.acceptedByEnter = !dialog->isVisible() && dialog->result() == QDialog::Accepted;
    });
    child<QPushButton>("openButton")->click();
    ASSERT_EQ(answer.count(), 1);
    EXPECT_EQ(seen.filter, QStringLiteral("JPG文件(*.jpg)"));
    EXPECT_EQ(seen.typeBox, QStringLiteral("JPG文件(*.jpg)"));
    EXPECT_EQ(seen.nameBox, QStringLiteral("scan.bmp"));
    // Under the JPG entry the listing must hold only a.jpg, even though the remembered name is
    // scan.bmp.
    EXPECT_EQ(seen.listed, QStringList({QStringLiteral("a.jpg")}));
    EXPECT_TRUE(seen.acceptEnabled);
    EXPECT_TRUE(seen.acceptedByEnter);
    EXPECT_EQ(labelText("beforeSizeLabel"), QStringLiteral("宽:640 高:480 像素"));
}

TEST_F(MainWindowTest, CancellingChangesNothing)
{
    open(writePhoto(QStringLiteral("a.jpg"), "JPG"));
    adjust();
    save(path(QStringLiteral("kept")));
    // The files present after one real save; the two cancels below must leave this list unchanged.
    const QStringList filesBefore = QDir(dir.path()).entryList(QDir::Files);

    open(QString());
    save(QString());
    EXPECT_EQ(labelText("beforeSizeLabel"), QStringLiteral("宽:640 高:480 像素"));
    EXPECT_TRUE(near(panePixel("beforePane", 60, 60), Red));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), filesBefore);
    // Cancelling keeps each dialog's remembered name: the save dialog still offers "kept" and the
    // open dialog "a.jpg".
    EXPECT_EQ(save(QString()).nameBox, QStringLiteral("kept"));
    EXPECT_EQ(open(QString()).nameBox, QStringLiteral("a.jpg"));
}

struct FailedOpenCase {
    const char* desc;
    const char* fileName;
    // Make chooses what is created under the name before opening. Nothing leaves the name missing,
    // and LinkToDevZero makes a symbolic link to /dev/zero.
    enum class Make { Nothing, Text, Fifo, LinkToDevZero } make;
    const char* message;  // "%1" is the full file name
};

// CTest lists each case by this text instead of the struct's bytes.
inline void PrintTo(const FailedOpenCase& c, std::ostream* os) { *os << c.desc; }

class FailedOpen : public MainWindowTest, public ::testing::WithParamInterface<FailedOpenCase> {};

TEST_P(FailedOpen, ShowsTheFailureAndKeepsThePreviousPhoto)
{
    // A photo is opened and adjusted first, so the test can check that a failed open keeps both
    // panes.
    open(writePhoto(QStringLiteral("good.jpg"), "JPG"));
    adjust();
    const QString name = path(QString::fromLatin1(GetParam().fileName));
    using Make = FailedOpenCase::Make;
    switch (GetParam().make) {
    case Make::Nothing:
        break;
    case Make::Text:
        testsupport::writeFile(name, QByteArray("not a picture"));
        break;
    case Make::Fifo:
        ASSERT_EQ(::mkfifo(QFile::encodeName(name).constData(), 0644), 0);
        break;
    case Make::LinkToDevZero:
        // A link named .jpg that leads to a device checks that the kind of file is judged after
        // following the link.
        ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), name));
        break;
    }

    BoxSeen box;
    const auto boxAnswer = answerBox(box);
    open(name);

    ASSERT_EQ(boxAnswer->count(), 1);
    // The message comes from the case, with each "%1" replaced by the full path that was opened.
    EXPECT_EQ(box.text, QString::fromUtf8(GetParam().message).replace(QStringLiteral("%1"), name));
    EXPECT_EQ(box.title, QStringLiteral("照片调整"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, 1);
    // Both size lines and the before-pane still show the earlier photo.
    EXPECT_EQ(labelText("beforeSizeLabel"), QStringLiteral("宽:640 高:480 像素"));
    EXPECT_TRUE(near(panePixel("beforePane", 60, 60), Red));
    EXPECT_EQ(labelText("afterSizeLabel"), QStringLiteral("宽:110 高:140 像素"));
    // The failed name is still the one the dialog offers next.
    EXPECT_EQ(open(QString()).nameBox, QFileInfo(name).fileName());
}

// The extension message quotes what follows the name's dot. A name without a dot, "photo", gives
// an empty extension, shown as "(.)".
INSTANTIATE_TEST_SUITE_P(MainWindow, FailedOpen,
                         ::testing::Values(FailedOpenCase{"unknown_extension", "notes.xyz", FailedOpenCase::Make::Text,
                                                          "Unknown picture file extension (.xyz)"},
                                           FailedOpenCase{"no_extension", "photo", FailedOpenCase::Make::Text,
                                                          "Unknown picture file extension (.)"},
                                           FailedOpenCase{"missing_file", "missing.jpg", FailedOpenCase::Make::Nothing,
                                                          "Cannot open file %1."},
                                           // Neither may hang the window: one never gives data, the other never ends.
                                           FailedOpenCase{"named_pipe", "pipe.jpg", FailedOpenCase::Make::Fifo,
                                                          "Cannot open file %1: it is a named pipe."},
                                           FailedOpenCase{"link_to_dev_zero", "zero.jpg",
                                                          FailedOpenCase::Make::LinkToDevZero,
                                                          "Cannot open file %1: it is a device."}),
                         [](const auto& info) { return std::string(info.param.desc); });

TEST_F(MainWindowTest, AJpegThatFailsToDecodeIsReportedOnceFromPainting)
{
    // An empty .jpg opens without complaint, and its size line reads 0 x 0. The failure shows only
    // when painting decodes it.
    const QString empty = path(QStringLiteral("empty.jpg"));
    testsupport::writeFile(empty, QByteArray());
    BoxSeen box;
    const auto boxAnswer = answerBox(box);
    open(empty);
    EXPECT_EQ(labelText("beforeSizeLabel"), QStringLiteral("宽:0 高:0 像素"));
    // repaint() paints at once. The message box that painting raises is then awaited.
    child("beforePane")->repaint();
    (void)QTest::qWaitFor([&] { return boxAnswer->count() == 1; });
    EXPECT_EQ(boxAnswer->count(), 1);
    // The expected text is msg::jpegError(42) with a full stop added.
    EXPECT_EQ(box.text, QString::fromStdString(msg::jpegError(42)) + QLatin1Char('.'));
    EXPECT_EQ(box.title, QStringLiteral("照片调整"));

    // A second paint of the same broken photo must raise no box, so the failure is reported once
    // and not at every paint.
    BoxSeen again;
    const auto againAnswer = answerBox(again);
    child("beforePane")->repaint();
    QCoreApplication::processEvents();
    EXPECT_EQ(againAnswer->count(), 0);
}

// Records the application's cursor at each paint of a pane that holds a photo.
class CursorAtPaint : public QObject {
public:
    // One entry per paint of a pane holding a graphic: the override cursor in force, or
    // ArrowCursor when none is set.
    std::vector<Qt::CursorShape> seen;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        auto* pane = qobject_cast<PicturePane*>(watched);
        // Paints of an empty pane are skipped, so the first entry is the paint that decodes the
        // opened photo.
        if (event->type() == QEvent::Paint && pane && pane->picture().graphic()) {
            const QCursor* cursor = QGuiApplication::overrideCursor();
            seen.push_back(cursor ? cursor->shape() : Qt::ArrowCursor);
        }
        // Returning false lets the paint go on as normal; the filter only watches.
        return false;
    }
};

TEST_F(MainWindowTest, AJpegDecodesUnderTheWaitCursorWhenOpened)
{
    // Decoding a large photo takes a moment in which the window cannot answer: it says so.
    CursorAtPaint watch;
    child("beforePane")->installEventFilter(&watch);
    open(writePhoto(QStringLiteral("photo.jpg"), "JPG"));
    ASSERT_FALSE(watch.seen.empty());
    EXPECT_EQ(watch.seen.front(), Qt::WaitCursor) << "the first paint decodes the photo";
    // After the decode the override-cursor stack is empty again, so no wait cursor is left behind.
    EXPECT_EQ(QGuiApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(near(panePixel("beforePane", 60, 60), Red));
}

TEST_F(MainWindowTest, AdjustingWithoutAPhotoSaysSo)
{
    BoxSeen box;
    const auto boxAnswer = answerBox(box);
    adjust();
    ASSERT_EQ(boxAnswer->count(), 1);
    EXPECT_EQ(box.text, QStringLiteral("没有显示的图片."));
    EXPECT_EQ(box.title, QStringLiteral("照片调整"));
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, 1);
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // Unlike the file dialog, which sits at a third of the free height, this box is centred on
    // both axes: (1080 - 200) / 2 = 440 for a 200-pixel-high box on a 1080-pixel screen.
    EXPECT_EQ(box.frame.topLeft(), QPoint(screen.x() + (screen.width() - box.frame.width()) / 2,
                                          screen.y() + (screen.height() - box.frame.height()) / 2));
    EXPECT_EQ(labelText("afterSizeLabel"), QString());
}

TEST_F(MainWindowTest, SavingWithoutAnAdjustedPhotoSaysSoWithoutACaption)
{
    open(writePhoto(QStringLiteral("a.jpg"), "JPG"));
    BoxSeen box;
    const auto boxAnswer = answerBox(box);
    // Any file dialog would be rejected and counted, so a count of zero proves that saving stopped
    // at the message.
    ModalAnswer<QFileDialog> noDialog([](QFileDialog* dialog) { dialog->reject(); });
    child<QPushButton>("saveButton")->click();
    ASSERT_EQ(boxAnswer->count(), 1);
    EXPECT_EQ(box.text, QStringLiteral("没有调整好的图片."));
    // The title is trimmed before comparing, so a caption of only spaces also counts as none.
    EXPECT_EQ(box.title.trimmed(), QString());
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
    EXPECT_EQ(box.buttons, 1);
    EXPECT_EQ(noDialog.count(), 0);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("a.jpg")});
}

TEST_F(MainWindowTest, FailuresOfAdjustAndSaveReachTheFailureDisplay)
{
    // An icon opens (the dialog lets any name through) but cannot be adjusted.
    QImage icon(32, 32, QImage::Format_ARGB32);
    icon.fill(Red);
    // The file dialog lets any name through, so an .ico file is opened, and it is then refused by
    // adjust.
    ASSERT_TRUE(icon.save(path(QStringLiteral("emblem.ico")), "ICO"));
    open(writePhoto(QStringLiteral("a.jpg"), "JPG"));
    adjust();
    open(path(QStringLiteral("emblem.ico")));
    EXPECT_EQ(labelText("beforeSizeLabel"), QStringLiteral("宽:32 高:32 像素"));

    BoxSeen box;
    auto boxAnswer = answerBox(box);
    adjust();
    ASSERT_EQ(boxAnswer->count(), 1);
    EXPECT_EQ(box.text, QStringLiteral("Cannot assign a TIcon to a TBitmap."));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    // The failed adjust leaves the after-pane's earlier 110 x 140 result in place.
    EXPECT_EQ(labelText("afterSizeLabel"), QStringLiteral("宽:110 高:140 像素"));
    EXPECT_TRUE(near(panePixel("afterPane", 100, 70), Blue));

    // The after-pane still holds the earlier result; saving it into a missing folder fails.
    const QString target = path(QStringLiteral("no-such-folder/id"));
    // Assigning a new answer drops the one already used. `box` is then overwritten by whatever the
    // next box shows.
    boxAnswer = answerBox(box);
    save(target);
    ASSERT_EQ(boxAnswer->count(), 1);
    // The message names the file with ".jpg" added, the same file name a successful save would
    // have written.
    EXPECT_EQ(box.text, QStringLiteral("Cannot create file %1.jpg.").arg(target));
    EXPECT_EQ(box.title, QStringLiteral("照片调整"));
    // Only the file name part is compared, whatever form the name box holds it in.
    EXPECT_EQ(QFileInfo(save(QString()).nameBox).fileName(), QStringLiteral("id"));
}

// A real ID photo is a few KB, the size a write buffer hides a full disk behind: the save
// must say so and keep the file it would have replaced. Needs root for a small tmpfs.
TEST_F(MainWindowTest, SavingOntoAFullDiskSaysSoAndKeepsTheOldFile)
{
    const QString disk = path(QStringLiteral("disk"));
    ASSERT_TRUE(QDir().mkpath(disk));
    const QByteArray mountPoint = QFile::encodeName(disk);
    // The mount needs root; without it the test is skipped, not failed.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0)
        GTEST_SKIP() << "cannot mount a small tmpfs here (not root?)";
    // The scope guard detaches the mount even if a failed assertion returns early. MNT_DETACH lets
    // it go while files under it are still open.
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
    const QByteArray old(3000, 'o');
    testsupport::writeFile(disk + QStringLiteral("/id.jpg"), old);
    {
        QFile filler(disk + QStringLiteral("/filler"));
        // Unbuffered makes each write reach the file system, so the loop stops at the first write
        // that returns 0 or -1 on the full disk.
        ASSERT_TRUE(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        while (filler.write(QByteArray(1024, 'f')) > 0) {
        }
    }
    // Hidden files are listed too, so any hidden file the save left behind would show up as a
    // difference below.
    const QStringList before = QDir(disk).entryList(QDir::Files | QDir::Hidden);

    open(writePhoto(QStringLiteral("a.jpg"), "JPG"));
    adjust();
    BoxSeen box;
    const auto boxAnswer = answerBox(box);
    save(disk + QStringLiteral("/id"));
    ASSERT_EQ(boxAnswer->count(), 1);
    EXPECT_EQ(box.text, QStringLiteral("Stream write error."));
    EXPECT_EQ(box.title, QStringLiteral("照片调整"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    // The 3000-byte old file must still hold its own bytes after the failed save.
    EXPECT_EQ(testsupport::readFile(disk + QStringLiteral("/id.jpg")), old);
    EXPECT_EQ(QDir(disk).entryList(QDir::Files | QDir::Hidden), before);
}

TEST_F(MainWindowTest, AFailureLeavingAnyEventHandlerIsShownWithItsFullStop)
{
    // Any event handler, not only a button's: the application's event dispatch reports it.
    class Throwing : public QObject {
    public:
        bool event(QEvent* e) override
        {
            // The throw leaves event() itself, not a slot, so only the application's event
            // dispatch can catch it.
            if (e->type() == QEvent::User)
                throw ReadError(msg::StreamRead);
            return QObject::event(e);
        }
    } target;
    BoxSeen box;
    const auto boxAnswer = answerBox(box);
    QEvent user(QEvent::User);
    // sendEvent still returns true, and the failure appears as a critical box with the message's
    // full stop.
    EXPECT_TRUE(QCoreApplication::sendEvent(&target, &user));
    ASSERT_EQ(boxAnswer->count(), 1);
    EXPECT_EQ(box.text, QStringLiteral("Stream read error."));
    EXPECT_EQ(box.title, QStringLiteral("照片调整"));
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, 1);
}

TEST(StartupFailure, NamesTheKindTheProgramAndTheMessage)
{
    struct Case {
        const char* desc;
        std::function<void()> report;
        // The pattern is anchored at both ends below. The address must be 8 to 16 upper-case hex
        // digits, and the dots are escaped so that they match only a literal dot.
        const char* expected;  // a pattern for the whole text
    };
    const Case cases[] = {
        {"photo_file_failure", [] { Application::showStartupException(OutOfResourcesError(msg::OutOfResources)); },
         "Exception EOutOfResources in module test_gui at [0-9A-F]{8,16}\\.\nOut of system resources\\."},
        {"other_failure_with_full_stop", [] { Application::showStartupException(std::runtime_error("No display.")); },
         "Exception Exception in module test_gui at [0-9A-F]{8,16}\\.\nNo display\\."},
    };
    for (const Case& c : cases) {
        BoxSeen box;
        const auto boxAnswer = answerBox(box);
        c.report();
        ASSERT_EQ(boxAnswer->count(), 1) << c.desc;
        EXPECT_EQ(box.title, QStringLiteral("Application Error")) << c.desc;
        EXPECT_EQ(box.icon, QMessageBox::Critical) << c.desc;
        // arg() replaces only "%1", and the patterns hold no other percent signs, so they pass
        // through unchanged.
        const QRegularExpression whole(QStringLiteral("^%1$").arg(QString::fromLatin1(c.expected)));
        EXPECT_TRUE(whole.match(box.text).hasMatch()) << c.desc << ": " << box.text.toStdString();
    }
}

// The keyboard: one key pressed with the focus on a given control.
struct KeyCase {
    const char* desc;
    const char* focus;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
    // A window opened or closed by the key moves the focus, so such cases leave the focus
    // unchecked.
    const char* focusAfter;  // nullptr: not checked (a window opened or closed)
    const char* opens;       // class of the modal window the key brings up, or nullptr
    bool closesWindow;
};

// CTest lists each case by this text instead of the struct's bytes.
inline void PrintTo(const KeyCase& c, std::ostream* os) { *os << c.desc; }

class Keyboard : public MainWindowTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(Keyboard, MovesTheFocusOrClicks)
{
    const KeyCase& c = GetParam();
    // The focus is set, and then confirmed, because a key sent to the wrong widget would test
    // nothing.
    child(c.focus)->setFocus();
    ASSERT_EQ(form->focusWidget(), child(c.focus));

    QString opened;
    // Any modal dialog the key brings up is recorded by class name and rejected at once, so that
    // keyClick returns.
    ModalAnswer<QDialog> answer([&](QDialog* dialog) {
        opened = QString::fromLatin1(dialog->metaObject()->className());
        dialog->reject();
    });
    QTest::keyClick(QApplication::focusWidget(), c.key, c.modifiers);
    if (c.opens) {
        (void)QTest::qWaitFor([&] { return opened == QString::fromLatin1(c.opens); });
        EXPECT_EQ(opened, QString::fromLatin1(c.opens));
    } else {
        EXPECT_EQ(answer.count(), 0);
    }
    if (c.focusAfter) {
        // The window's own focus: what has the keyboard once the window is active again.
        EXPECT_EQ(form->focusWidget(), child(c.focusAfter));
    }
    // Only the exit cases may close the window; every other key must leave it shown.
    EXPECT_EQ(form->isVisible(), !c.closesWindow);
}

// Short names keep the case table below on one line per case.
constexpr auto None = Qt::NoModifier;
constexpr auto Alt = Qt::AltModifier;

// Tab and the arrow keys go around the buttons and wrap from exit back to open, and the arrow keys
// also reach both panels. A mnemonic letter works with or without Alt, even from a panel. Enter
// and Space on adjust raise a box because no photo is open. S raises a box because nothing has
// been adjusted yet.
INSTANTIATE_TEST_SUITE_P(
    MainWindow, Keyboard,
    ::testing::Values(
        KeyCase{"tab_open_to_save", "openButton", Qt::Key_Tab, None, "saveButton", nullptr, false},
        KeyCase{"tab_adjust_to_hidden_about", "adjustButton", Qt::Key_Tab, None, "aboutButton", nullptr, false},
        KeyCase{"tab_about_to_exit", "aboutButton", Qt::Key_Tab, None, "exitButton", nullptr, false},
        KeyCase{"tab_exit_around_to_open", "exitButton", Qt::Key_Tab, None, "openButton", nullptr, false},
        KeyCase{"backtab_open_around_to_exit", "openButton", Qt::Key_Backtab, Qt::ShiftModifier, "exitButton", nullptr,
                false},
        KeyCase{"right_adjust_to_panel", "adjustButton", Qt::Key_Right, None, "beforePanel", nullptr, false},
        KeyCase{"down_panel_to_panel", "beforePanel", Qt::Key_Down, None, "afterPanel", nullptr, false},
        KeyCase{"right_panel_to_about", "afterPanel", Qt::Key_Right, None, "aboutButton", nullptr, false},
        KeyCase{"right_exit_around_to_open", "exitButton", Qt::Key_Right, None, "openButton", nullptr, false},
        KeyCase{"left_open_around_to_exit", "openButton", Qt::Key_Left, None, "exitButton", nullptr, false},
        KeyCase{"up_panel_back_to_adjust", "beforePanel", Qt::Key_Up, None, "adjustButton", nullptr, false},
        KeyCase{"tab_from_panel_to_about", "afterPanel", Qt::Key_Tab, None, "aboutButton", nullptr, false},
        KeyCase{"escape_does_nothing", "openButton", Qt::Key_Escape, None, "openButton", nullptr, false},
        KeyCase{"enter_clicks_adjust", "adjustButton", Qt::Key_Return, None, "adjustButton", "QMessageBox", false},
        KeyCase{"keypad_enter_clicks_adjust", "adjustButton", Qt::Key_Enter, Qt::KeypadModifier, "adjustButton",
                "QMessageBox", false},
        KeyCase{"space_clicks_adjust", "adjustButton", Qt::Key_Space, None, "adjustButton", "QMessageBox", false},
        KeyCase{"space_on_panel_does_nothing", "beforePanel", Qt::Key_Space, None, "beforePanel", nullptr, false},
        KeyCase{"space_on_hidden_about", "aboutButton", Qt::Key_Space, None, "aboutButton", "AboutDialog", false},
        KeyCase{"alt_o_opens", "exitButton", Qt::Key_O, Alt, "exitButton", "QFileDialog", false},
        KeyCase{"o_alone_opens", "adjustButton", Qt::Key_O, None, "adjustButton", "QFileDialog", false},
        KeyCase{"alt_s_saves", "openButton", Qt::Key_S, Alt, "openButton", "QMessageBox", false},
        KeyCase{"s_alone_on_panel_saves", "afterPanel", Qt::Key_S, None, "afterPanel", "QMessageBox", false},
        KeyCase{"alt_a_about", "openButton", Qt::Key_A, Alt, "openButton", "AboutDialog", false},
        KeyCase{"a_alone_about", "saveButton", Qt::Key_A, None, "saveButton", "AboutDialog", false},
        KeyCase{"alt_e_exits", "openButton", Qt::Key_E, Alt, nullptr, nullptr, true},
        KeyCase{"e_alone_exits", "beforePanel", Qt::Key_E, None, nullptr, nullptr, true},
        KeyCase{"other_letter_does_nothing", "openButton", Qt::Key_X, None, "openButton", nullptr, false}),
    [](const auto& info) { return std::string(info.param.desc); });

TEST_F(MainWindowTest, ExitClosesTheWindowEvenWithAnUnsavedPhoto)
{
    open(writePhoto(QStringLiteral("a.jpg"), "JPG"));
    adjust();
    // Any dialog would be rejected and counted. A count of zero shows that exit asks nothing, even
    // with an unsaved adjusted photo.
    ModalAnswer<QDialog> anyQuestion([](QDialog* dialog) { dialog->reject(); });
    child<QPushButton>("exitButton")->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(anyQuestion.count(), 0);
}

}  // namespace

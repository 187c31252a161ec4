#pragma once

#include "FileDialog.h"

#include <QWidget>

#include <array>
#include <memory>

class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QLabel;
class QPushButton;
namespace photo {
class Graphic;
}

namespace Ui {
class MainWindow;
}

// The main window: the photo before adjustment on the left, after it on the right, a size
// line under each, and the buttons that open, adjust and save.
class MainWindow : public QWidget {
    Q_OBJECT
public:
    explicit MainWindow(QWidget* parent = nullptr);
    ~MainWindow() override;

    // Opens the photo as if it had been chosen in the open dialog: the before-pane and its
    // size line, failures thrown to the caller, and the dialog offers the name next time.
    void openPhoto(const QString& fileName);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // A single .jpg, .jpeg or .bmp file dropped from a file manager opens like openPhoto;
    // anything else is refused without a word.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    std::unique_ptr<Ui::MainWindow> ui_;
    FileDialog openDialog_{FileDialog::Kind::Open};
    FileDialog saveDialog_{FileDialog::Kind::Save};
    int targetWidth_ = 0;
    int targetHeight_ = 0;

    void onAboutClicked();
    void onExitClicked();
    void onAdjustClicked();
    void onOpenClicked();
    void onSaveClicked();
    // Stretches the whole graphic onto width x height and shows the result in the after-pane.
    void showStretched(const photo::Graphic& graphic, int width, int height);

    // What can hold the focus, in tab order; the panels are reached by the arrow keys only.
    std::array<QWidget*, 7> focusCycle() const;
    // The buttons in the order they are offered a mnemonic.
    std::array<QPushButton*, 5> mnemonicOrder() const;
    bool handleKey(QKeyEvent* key);
    void moveFocus(int step);
};

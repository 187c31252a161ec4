#pragma once

#include "TFileDialog.h"

#include <QWidget>

#include <array>
#include <memory>

class QKeyEvent;
class QLabel;
class QPushButton;
class TGraphic;
class TPicture;

namespace Ui {
class TForm1;
}

// The main window: the photo before adjustment on the left, after it on the right, a size
// line under each, and the buttons that open, adjust and save.
class TForm1 : public QWidget {
    Q_OBJECT
public:
    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    int TargetWidth = 0;
    int TargetHeight = 0;

    // Stretches the whole graphic onto AWidth x AHeight and installs the result in the
    // after-pane.
    void ResizePicture(const TGraphic& graphic, int AWidth, int AHeight);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::TForm1> ui;
    TFileDialog OpenD1{TFileDialog::Kind::Open};
    TFileDialog SaveD1{TFileDialog::Kind::Save};

    void FormCreate();
    void FormClose();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button6Click();

    // What can hold the focus, in tab order; the panels are reached by the arrow keys only.
    std::array<QWidget*, 7> focusCycle() const;
    // The buttons in the order they are offered a mnemonic.
    std::array<QPushButton*, 5> mnemonicOrder() const;
    bool handleKey(QKeyEvent* key);
    void moveFocus(int step);
};

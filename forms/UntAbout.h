#pragma once


#include <QDialog>

#include <memory>

namespace Ui {
class TFrmAbout;
}

// The About dialog: a picture, the title line, the rights notice, the support line and the
// credits. Built afresh for each showing and destroyed by whoever built it.
class TFrmAbout : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAbout(QWidget* owner);
    ~TFrmAbout() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<Ui::TFrmAbout> ui;

    void FormClose();
    void FormShow();
    void Bbt_ExitClick();
    void FormCreate();
    // Sees every key that reaches a control of the dialog before the control does; true
    // when the key has been used up.
    bool FormShortCut(const QKeyEvent& key);
};

// The dialog while the main window's About handler runs it; null otherwise.
extern TFrmAbout* FrmAbout;

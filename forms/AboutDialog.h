#pragma once

#include <QDialog>

#include <memory>

namespace Ui {
class AboutDialog;
}

// The About dialog: a picture, the title line, the rights notice, the support line and the
// credits. Built afresh for each showing and destroyed by whoever built it.
class AboutDialog : public QDialog {
    Q_OBJECT
public:
    explicit AboutDialog(QWidget* owner);
    ~AboutDialog() override;

    // The dialog that exists now (the main window builds one for each showing); null otherwise.
    static AboutDialog* current() { return current_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    std::unique_ptr<Ui::AboutDialog> ui_;
    static AboutDialog* current_;

    void onOkClicked();
    // Sees every key that reaches a control of the dialog before the control does; true
    // when the key has been used up.
    bool handleShortcut(const QKeyEvent& key);
};

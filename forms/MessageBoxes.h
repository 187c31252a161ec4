#pragma once

#include <QMessageBox>
#include <QString>

// The application message box: modal to the whole program, one OK button, centred on the
// screen of the window that is active (the primary screen when none is).
void applicationMessageBox(const QString& text, const QString& caption, QMessageBox::Icon icon);

// The plain message dialog: the application title as caption, no icon, one OK button, modal,
// centred on the primary screen.
void showMessage(const QString& text);

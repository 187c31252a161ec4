#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// A file dialog component: its settings and what the user confirmed last live for the whole
// run; each Execute builds Qt's own file dialog widget afresh from them.
class TFileDialog {
public:
    enum class Kind { Open, Save };
    explicit TFileDialog(Kind kind) : kind_(kind) {}

    // Description and pattern pairs, every element separated by "|":
    // "JPG文件(*.jpg)|*.JPG|位图文件(*.bmp)|*.BMP". Patterns match without regard to case.
    QString Filter;
    // The full name last confirmed, exactly as confirmed; preselected at the next opening.
    QString FileName;
    // The filter entry last confirmed, counted from 1.
    int FilterIndex = 1;

    // Runs the dialog modally; true when the user confirmed, with FileName and FilterIndex
    // then updated. The name need not exist, no extension is added, nothing is asked before
    // an existing file would be replaced.
    bool Execute(QWidget* owner);

    // The entries as Qt name filters, each shown by its description alone.
    QStringList nameFilters() const;

private:
    Kind kind_;
};

#pragma once

#include <QString>
#include <QStringList>

class QWidget;

// A file dialog component: its settings and what the user confirmed last live for the whole
// run; each exec builds Qt's own file dialog widget afresh from them.
class FileDialog {
public:
    enum class Kind { Open, Save };
    explicit FileDialog(Kind kind) : kind_(kind) {}

    // Description and pattern pairs, every element separated by "|":
    // "JPG文件(*.jpg)|*.JPG|位图文件(*.bmp)|*.BMP". Patterns match without regard to case.
    QString filter;
    // The full name last confirmed, exactly as confirmed; preselected at the next opening.
    QString fileName;
    // The filter entry last confirmed, counted from 1.
    int filterIndex = 1;

    // Runs the dialog modally; true when the user confirmed, with fileName and filterIndex
    // then updated. The name need not exist, no extension is added, nothing is asked before
    // an existing file would be replaced.
    bool exec(QWidget* owner);

    // The entries as Qt name filters, each shown by its description alone.
    QStringList nameFilters() const;

private:
    Kind kind_;
};

#pragma once

#include "Picture.h"

#include <QTimer>
#include <QWidget>

// An image control: shows its picture's graphic at natural size from the top-left corner,
// clipped to the control; where the graphic does not reach, the parent shows through. Its
// tooltip, if any, comes after the mouse has rested 500 ms and stays 2500 ms.
class PicturePane : public QWidget {
    Q_OBJECT
public:
    explicit PicturePane(QWidget* parent = nullptr);

    photo::Picture& picture() { return picture_; }
    const photo::Picture& picture() const { return picture_; }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    photo::Picture picture_;
    QTimer hintTimer_;
    void showHint();
};

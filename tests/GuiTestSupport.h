#pragma once

#include "Application.h"
#include "FailureDisplay.h"
#include "MainWindow.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

// Helpers for the window tests: the main window as a user finds it, and answering the modal
// windows the program opens.
namespace guitest {

// The main window, shown and active, with the application title that start-up sets.
inline std::unique_ptr<MainWindow> showMainWindow()
{
    setApplicationTitle(QStringLiteral("照片调整"));
    auto form = std::make_unique<MainWindow>();
    form->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    QApplication::setActiveWindow(form.get());
    EXPECT_TRUE(QTest::qWaitForWindowActive(form.get()));
    return form;
}

// Answers the next modal window of type T once it is up, while the code under test sits in
// that window's modal loop. `answer` should only record what it sees and then close the
// window; assertions belong after the modal loop has returned (a failed assertion inside
// would leave the window open).
template <typename T>
class ModalAnswer {
public:
    explicit ModalAnswer(std::function<void(T*)> answer) : answer_(std::move(answer))
    {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] { poll(); });
        timer_.start();
    }
    int count() const { return count_; }

private:
    std::function<void(T*)> answer_;
    QTimer timer_;
    int count_ = 0;
    int waits_ = 0;

    void poll()
    {
        auto* window = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!window || !window->isVisible())
            return;
        // Keys go where the focus is, which follows the application's own idea of the active
        // window. isActiveWindow() can already say yes from the platform's side while that
        // activation is still queued, so wait for QApplication to have it. Offscreen there is
        // no window manager to hand it over on a loaded machine: ask for it ourselves.
        if (QApplication::activeWindow() != window) {
            if (++waits_ % 20 == 0)
                window->activateWindow();
            return;
        }
        timer_.stop();
        ++count_;
        answer_(window);
        // Whatever the answer did, a modal window left open would hang the test.
        if (auto* dialog = qobject_cast<QDialog*>(window); dialog && dialog->isVisible())
            dialog->reject();
    }
};

}  // namespace guitest

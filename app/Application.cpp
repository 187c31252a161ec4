#include "Application.h"

#include "Exceptions.h"
#include "MessageBoxes.h"

#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

QString Application::title_;

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

QString Application::title()
{
    return title_;
}

void Application::setTitle(const QString& title)
{
    title_ = title;
}

bool Application::notify(QObject* receiver, QEvent* event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const std::exception& failure) {
        if (QWidget* grabber = QWidget::mouseGrabber())
            grabber->releaseMouse();
        if (event->type() == QEvent::Paint) {
            // A modal loop must not run inside a paint: the backing store is mid-flush. The box
            // follows as soon as the paint is over; the event itself counts as handled.
            const std::string message = failure.what();
            QMetaObject::invokeMethod(
                this, [message] { showException(std::runtime_error(message)); }, Qt::QueuedConnection);
        } else {
            showException(failure);
        }
        return true;
    }
}

void Application::showException(const std::exception& failure)
{
    applicationMessageBox(QString::fromStdString(photo::withFullStop(failure.what())), title(), QMessageBox::Critical);
}

void Application::showStartupException(const std::exception& failure)
{
    const auto* known = dynamic_cast<const photo::Exception*>(&failure);
    const QString kind = QString::fromLatin1(known ? known->kindName() : "Exception");
    const QString module = QFileInfo(applicationFilePath()).fileName();
    // The code address of the report itself: what a stack-less C++ exception can still give.
    const auto address = reinterpret_cast<quintptr>(__builtin_return_address(0));
    QString message = QString::fromStdString(failure.what());
    if (!message.endsWith(QLatin1Char('.')))
        message += QLatin1Char('.');
    const QString text = QStringLiteral("Exception %1 in module %2 at %3.\n%4")
                             .arg(kind, module, QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper(), message);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

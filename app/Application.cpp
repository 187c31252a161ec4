#include "Application.h"

#include "Exceptions.h"
#include "FailureDisplay.h"
#include "MessageBoxes.h"

#include <QEvent>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>
#include <QWidget>

Application::Application(int& argc, char** argv) : QApplication(argc, argv)
{
    setFailureDisplay(&Application::showException);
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
            showFailureLater(failure);
        } else {
            showException(failure);
        }
        return true;
    }
}

void Application::showException(const std::exception& failure)
{
    applicationMessageBox(QString::fromStdString(photo::withFullStop(failure.what())), applicationTitle(),
                          QMessageBox::Critical);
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
    const QString text =
        QStringLiteral("Exception %1 in module %2 at %3.\n%4")
            .arg(kind, module, QStringLiteral("%1").arg(address, 8, 16, QLatin1Char('0')).toUpper(), message);
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Application Error"), text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

/*
 * Keeps the application title and the failure display in function-local statics built on first
 * use. showFailure calls the display when one is set and logs with qWarning otherwise;
 * showFailureLater copies the message and queues that call on the application object.
 */
#include "FailureDisplay.h"

#include <QCoreApplication>
#include <QtGlobal>

#include <stdexcept>
#include <string>

namespace {
QString& title()
{
    static QString value;
    return value;
}

FailureDisplay& display()
{
    static FailureDisplay value;
    return value;
}
}  // namespace

QString applicationTitle() { return title(); }

void setApplicationTitle(const QString& value) { title() = value; }

void setFailureDisplay(FailureDisplay value) { display() = std::move(value); }

void showFailure(const std::exception& failure)
{
    if (display())
        display()(failure);
    else
        qWarning("%s", failure.what());
}

void showFailureLater(const std::exception& failure)
{
    // The exception object dies with the handler that caught it; its message is what is shown.
    const std::string message = failure.what();
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [message] { showFailure(std::runtime_error(message)); }, Qt::QueuedConnection);
}

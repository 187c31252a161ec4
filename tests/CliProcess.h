#pragma once

// Runs photoadjust-cli (PHOTOADJUST_CLI, set by the test's build) as its users do: a
// process of its own, with its exit code and both output streams.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

struct CliRun {
    int code = -1;  // also when it crashed or did not end within two minutes
    QByteArray out;
    QByteArray err;
};

inline CliRun runCli(const QStringList& args, const QString& workDir = {},
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
{
    QProcess p;
    p.setProcessEnvironment(env);
    if (!workDir.isEmpty())
        p.setWorkingDirectory(workDir);
    p.start(QStringLiteral(PHOTOADJUST_CLI), args);
    CliRun r;
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit)
        return r;
    r.code = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

}  // namespace testsupport

#pragma once

// The built program run as a user runs it: a process of its own, waited for.

#include <QProcess>
#include <QString>
#include <QStringList>

struct TProgramResult
{
    int ExitCode = -1;   // -1: not started, not finished in time, or ended by a signal
    QString Out;
    QString Err;
    qint64 Pid = 0;
};

inline TProgramResult RunProgram(const QString& program, const QStringList& arguments, const QProcessEnvironment& env,
                                 const QString& dir = {}, int timeoutMs = 300000)
{
    QProcess process;
    process.setProcessEnvironment(env);
    if (!dir.isEmpty())
        process.setWorkingDirectory(dir);
    process.start(program, arguments);
    TProgramResult result;
    if (!process.waitForStarted(10000))
        return result;
    result.Pid = process.processId();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        return result;
    }
    result.ExitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.Out = QString::fromUtf8(process.readAllStandardOutput());
    result.Err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

#pragma once

// What the end-to-end tests and the job benchmark need around a real
// LibreOffice: workbooks written as flat ODF, conversions by a separate
// office, and the office processes by their ids.

#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>

// Writes a one-sheet flat-ODF spreadsheet (.fods): rows[i][j] goes to row
// i + 1, column j + 1. A text made of digits only, not starting with 0, is
// stored as a number (as postcodes are typed); every other text verbatim.
bool WriteFods(const QString& path, const QList<QStringList>& rows, QString* error = nullptr);

// Converts source with a LibreOffice of its own (private profile in
// profileDir, ended before this returns) into outDir as format ("xls",
// "xlsx", "ods"). The result is outDir/<source's base name>.<format>.
bool ConvertWorkbook(const QStringList& sources, const QString& format, const QString& outDir,
                     const QString& profileDir, QString* error = nullptr,
                     std::chrono::seconds timeout = std::chrono::seconds(180));

// Removes the socket files that an office ended by a signal leaves in /tmp:
// its accept pipe and the pipe of its profile (both belong to this caller
// alone: a unique pipe name and a private profile folder).
void RemoveOfficePipes(const QString& pipeName, const QString& profileDir);

// Ids of the processes whose command line or environment holds text (e.g. a
// pipe name; the program's offices have theirs in the environment).
QList<qint64> ProcessesWith(const QString& text);

// Ends a process by its id (SIGKILL) and waits up to timeout for it to be gone.
bool EndProcess(qint64 pid, std::chrono::milliseconds timeout = std::chrono::seconds(5));

// Sends a signal (SIGSTOP, SIGCONT, …) to one process.
bool SignalProcess(qint64 pid, int signal);

// Peak resident memory (VmHWM) and current resident memory (VmRSS) in KiB
// of a process (0 for this one); -1 when unknown.
qint64 PeakMemoryKiB(qint64 pid = 0);
qint64 ResidentMemoryKiB(qint64 pid = 0);

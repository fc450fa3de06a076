#pragma once

// The fields of a process's or thread's stat file in /proc that the program reads.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

struct TProcessStat
{
    bool Read = false;    // the file was there and whole
    char State = 0;       // R, S, D, T (stopped), t (traced), Z (zombie), X (dead)…
    qint64 Parent = 0;
    qulonglong Flags = 0;   // the kernel's PF_* flags
    qint64 Ticks = 0;       // user and system time, in clock ticks

    static constexpr qulonglong Exiting = 0x4;   // PF_EXITING
};

// The stat file at path: /proc/<pid>/stat, /proc/self/task/<tid>/stat.
inline TProcessStat ProcessStatAt(const QString& path)
{
    TProcessStat stat;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return stat;
    const QByteArray line = file.readAll();
    // The fields after the command's name, which ends in the last ')' (the
    // name itself may hold spaces and parentheses).
    const qsizetype end = line.lastIndexOf(')');
    if (end < 0)
        return stat;
    const QList<QByteArray> fields = line.mid(end + 2).split(' ');
    if (fields.size() < 13 || fields[0].size() != 1)
        return stat;
    stat.Read = true;
    stat.State = fields[0][0];
    stat.Parent = fields[1].toLongLong();
    stat.Flags = fields[6].toULongLong();
    stat.Ticks = fields[11].toLongLong() + fields[12].toLongLong();
    return stat;
}

inline TProcessStat ProcessStatOf(qint64 pid)
{
    return pid > 0 ? ProcessStatAt(QStringLiteral("/proc/%1/stat").arg(pid)) : TProcessStat{};
}

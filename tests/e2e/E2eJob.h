#pragma once

// The whole program's job on a real LibreOffice Calc, for the end-to-end
// tests and the job benchmark: the three forms as the program entry makes
// them, a Calc of their own (private profile, unique pipe, headless), the
// files dialog's paths, the field captions, connect and run.

#include "OfficeTools.h"

#include "app/Forms.h"
#include "excel/Logclient.h"
#include "app/Main.h"
#include "calc/CalcChannel.h"
#include "dialogs/ColumnDlg.h"
#include "dialogs/FOpenDlg.h"
#include "vcl/Application.h"
#include "vcl/Controls.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QStorageInfo>
#include <QProcess>
#include <QTest>
#include <QThread>
#include <QAbstractButton>

#include <array>
#include <memory>

// The field captions of a job: Lab1 … Lab11.
using TCaptions = std::array<QString, 11>;

// The captions of the sample job. Sender: organisation, street + house,
// city + region, postcode. Recipient: full name, organisation + position,
// street + house + flat, city, region, remark, postcode.
inline const TCaptions SampleCaptions{
    QStringLiteral("D"), QStringLiteral("F,G"), QStringLiteral("I,J"), QStringLiteral("K"),
    QStringLiteral("A,B,C"), QStringLiteral("D,E"), QStringLiteral("F,G,H"), QStringLiteral("I"),
    QStringLiteral("J"), QStringLiteral("L"), QStringLiteral("K")};

// Rows of one envelope, and the cells of its fields (row from the block's
// first row, column).
constexpr int Block = 13;
constexpr int SenderCells[4][2] = {{0, 2}, {1, 2}, {2, 2}, {3, 3}};
constexpr int RecipientCells[7][2] = {{5, 6}, {6, 6}, {7, 6}, {8, 6}, {9, 6}, {10, 6}, {11, 5}};

// A Calc for one test program: its profile lives in a temporary folder and
// its pipe name is unique, so it never meets the user's office or another
// test's. Whatever is still running under that pipe at the end is ended by
// its process id.
class TPrivateOffice
{
public:
    TPrivateOffice()
    {
        // The office's own temporary files go where this object cleans up.
        QDir().mkpath(dir_.filePath(QStringLiteral("tmp")));
        qputenv("TMPDIR", QFile::encodeName(dir_.filePath(QStringLiteral("tmp"))));
        settings_.ProfileDir = dir_.filePath(QStringLiteral("profile"));
        settings_.PipeName = QStringLiteral("mw_e2e_%1_%2")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(QDateTime::currentMSecsSinceEpoch());
        settings_.Headless = true;
    }
    ~TPrivateOffice()
    {
        EndAll();
        RemoveOfficePipes(settings_.PipeName, settings_.ProfileDir);
    }
    TPrivateOffice(const TPrivateOffice&) = delete;
    TPrivateOffice& operator=(const TPrivateOffice&) = delete;

    const TCalcSettings& Settings() const { return settings_; }
    QString PipeName() const { return settings_.PipeName; }

    // The office processes serving the pipe (normally one).
    QList<qint64> Pids() const { return ProcessesWith(settings_.PipeName); }
    qint64 Pid() const { return Pids().value(0, -1); }

    void EndAll() const
    {
        for (const qint64 pid : Pids())
            EndProcess(pid);
    }

private:
    QTemporaryDir dir_;
    TCalcSettings settings_;
};

// An office with windows of one test's own beside the program's headless
// one, drawn off screen so that no display is needed. Whatever still runs
// under its pipe at the end is ended by its process id.
class TWindowedOffice
{
public:
    explicit TWindowedOffice(const TPrivateOffice& headless)
        : settings_(headless.Settings()), plugin_(qgetenv("SAL_USE_VCLPLUGIN"))
    {
        settings_.Headless = false;
        settings_.PipeName += QStringLiteral("_windows");
        settings_.ProfileDir += QStringLiteral("_windows");
        qputenv("SAL_USE_VCLPLUGIN", "svp");
    }
    ~TWindowedOffice()
    {
        for (const qint64 pid : ProcessesWith(settings_.PipeName))
            EndProcess(pid);
        RemoveOfficePipes(settings_.PipeName, settings_.ProfileDir);
        if (plugin_.isNull())
            qunsetenv("SAL_USE_VCLPLUGIN");
        else
            qputenv("SAL_USE_VCLPLUGIN", plugin_);
    }
    TWindowedOffice(const TWindowedOffice&) = delete;
    TWindowedOffice& operator=(const TWindowedOffice&) = delete;

    const TCalcSettings& Settings() const { return settings_; }

private:
    TCalcSettings settings_;
    const QByteArray plugin_;
};

// The three forms, made as the program entry makes them, over one channel.
class TJobForms
{
public:
    explicit TJobForms(std::unique_ptr<TChannel> channel)
    {
        CreateForms(std::move(channel));
        MainForm->show();
    }
    ~TJobForms() { FreeForms(); }
    TJobForms(const TJobForms&) = delete;
    TJobForms& operator=(const TJobForms&) = delete;

    TMainForm& Form() const { return *MainForm; }

    // The paths as the files dialog leaves them after "Да".
    void SetPaths(const QString& pattern, const QString& addr, const QString& out) const
    {
        FOpenDialog->EditPattern->setText(pattern);
        FOpenDialog->EditAddr->setText(addr);
        FOpenDialog->EditOut->setText(out);
        MainForm->FPatternPath = pattern;
        MainForm->FAddrPath = addr;
        MainForm->FOutPath = out;
        MainForm->FPatternBook = BookNameOf(pattern);
        MainForm->FAddrBook = BookNameOf(addr);
        MainForm->FOutBook = OutputBookNameOf(out);
    }

    void SetCaptions(const TCaptions& captions) const
    {
        for (int i = 0; i < 11; ++i)
            MainForm->FieldLabel(i + 1)->setText(captions[i]);
    }

    void SetRows(int sender, int first, int last) const
    {
        MainForm->EditSNumbRow->setText(QString::number(sender));
        MainForm->EditCntBeg->setText(QString::number(first));
        MainForm->EditCntEnd->setText(QString::number(last));
    }

    // The buttons pressed through the event loop, so an error escaping the
    // handler ends up in the error box as it does for the user.
    void ClickConnect() const { Click(MainForm->SbConnec); }
    void ClickRun() const { Click(MainForm->SbRun); }

    static void Click(QAbstractButton* button)
    {
        QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        QCoreApplication::sendPostedEvents(button, QEvent::MetaCall);
    }
};

// Collects what the error box would show.
class TErrorBoxCatcher
{
public:
    TErrorBoxCatcher()
    {
        SetErrorBoxHook([this](const QString& text) { Messages.append(text); });
    }
    ~TErrorBoxCatcher() { SetErrorBoxHook({}); }
    TErrorBoxCatcher(const TErrorBoxCatcher&) = delete;
    TErrorBoxCatcher& operator=(const TErrorBoxCatcher&) = delete;

    QString Take()
    {
        const QString all = Messages.join(u'\n');
        Messages.clear();
        return all;
    }
    QStringList Messages;
};

// Keeps the program's settings store out of the user's configuration, and
// the earlier outputs that a connect moves to the trash out of the user's
// trash (in test mode Qt keeps data below $HOME/.qttest).
inline void UseTemporarySettings(const QTemporaryDir& dir)
{
    QStandardPaths::setTestModeEnabled(true);
    qputenv("XDG_CONFIG_HOME", QDir(dir.path()).filePath(QStringLiteral("config")).toLocal8Bit());
    const QString home = QDir(dir.path()).filePath(QStringLiteral("home"));
    QDir().mkpath(home);
    qputenv("HOME", QFile::encodeName(home));
}

// The SHA-256 of a file's content (empty when it cannot be read): a file
// left exactly as it was.
inline QByteArray Digest(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256);
}

// Waits until pred holds or timeout passes, letting events through.
template <class Pred>
bool WaitUntil(Pred pred, std::chrono::milliseconds timeout = std::chrono::seconds(10))
{
    QElapsedTimer clock;
    clock.start();
    while (!pred()) {
        if (clock.elapsed() > timeout.count())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A field's text as the run composes it: the non-empty values of the listed
// cells, "Нет"/"нет" left out, joined by ", ".
template <class CellText>
QString ComposedField(const QStringList& columns, CellText cell)
{
    QStringList parts;
    for (const QString& column : columns) {
        const QString value = cell(column);
        if (!value.isEmpty() && value != u"Нет" && value != u"нет")
            parts.append(value);
    }
    return parts.join(QStringLiteral(", "));
}

// A small file system of one case's own (tmpfs) at dir, filled to leave a
// given number of bytes free, unmounted at the end. Mounting needs the
// right to (root): without it, Mounted() is false.
class TSmallDisk
{
public:
    TSmallDisk(const QString& dir, qint64 size) : dir_(dir)
    {
        QDir().mkpath(dir);
        mounted_ = QProcess::execute(QStringLiteral("mount"), {QStringLiteral("-t"), QStringLiteral("tmpfs"), QStringLiteral("-o"),
                                                               QStringLiteral("size=%1").arg(size), QStringLiteral("tmpfs"), dir})
                   == 0;
    }
    ~TSmallDisk()
    {
        if (mounted_)
            QProcess::execute(QStringLiteral("umount"), {QStringLiteral("-l"), dir_});
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;

    bool Mounted() const { return mounted_; }

    // Writes the file "filler" so that about free bytes stay available.
    bool Leave(qint64 free) const
    {
        QStorageInfo disk(dir_);
        const qint64 fill = disk.bytesAvailable() - free;
        if (fill < 0)
            return false;
        QFile filler(QDir(dir_).filePath(QStringLiteral("filler")));
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray chunk(64 * 1024, 'x');
        for (qint64 left = fill; left > 0; left -= chunk.size())
            if (filler.write(chunk.constData(), std::min<qint64>(left, chunk.size())) < 0)
                return false;
        filler.close();
        disk.refresh();
        return std::abs(disk.bytesAvailable() - free) <= 8 * 1024;
    }

private:
    QString dir_;
    bool mounted_ = false;
};

// Every name in a folder, hidden ones too.
inline QStringList NamesIn(const QString& dir)
{
    return QDir(dir).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System, QDir::Name);
}

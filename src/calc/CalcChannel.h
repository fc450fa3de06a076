#pragma once

#include "excel/Channel.h"

#include <QString>
#include <chrono>
#include <memory>

// LibreOffice Calc reached over UNO through a private per-user pipe.
struct TCalcSettings
{
    QString Program = QStringLiteral("/usr/lib/libreoffice/program/soffice.bin");
    QString PipeName;      // empty: "mailwright_<uid>"
    QString ProfileDir;    // empty: the user's cache folder
    bool Headless = false; // decided from the display when the channel is made
    // How long a started office may take to answer.
    std::chrono::milliseconds StartTimeout{60000};
    // Deferred writes and copies are carried out after this long without a request.
    std::chrono::milliseconds IdleFlush{50};
};

// The LibreOffice channel. The office is driven by a worker thread of its own,
// so a frozen office leaves the caller's futures unanswered instead of
// blocking it.
class TCalcChannel : public TChannel
{
public:
    explicit TCalcChannel(const TCalcSettings& settings);
    ~TCalcChannel() override;

    bool Connected() const override;
    std::future<TLaunch> Connect(const QString& exeName) override;
    std::future<TTake> Execute(const QString& command, bool awaitCompletion) override;
    std::future<TStatus> Status() override;
    std::future<TCellAnswer> Cell(int row, int column) override;

    // The office process this channel started (0: none, or one it only reached).
    qint64 Pid() const;
    const TCalcSettings& Settings() const;

    class TImpl;
private:
    std::unique_ptr<TImpl> impl_;
};

std::unique_ptr<TChannel> MakeCalcChannel(const TCalcSettings& settings);
// Settings for this process: headless when there is no display.
TCalcSettings DefaultCalcSettings();

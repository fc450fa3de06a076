#pragma once

#include "calc/CalcSettings.h"
#include "excel/Channel.h"

#include <QString>
#include <chrono>
#include <map>
#include <memory>

// The LibreOffice channel. The office is driven by a worker thread of its own,
// so a frozen office leaves the caller's futures unanswered instead of
// blocking it.
class TCalcChannel : public TChannel
{
public:
    explicit TCalcChannel(const TCalcSettings& settings);
    ~TCalcChannel() override;

    bool Connected() const override;
    bool OfficeEnded() const override;
    TAnswer<TLaunch> Connect(const QString& exeName) override;
    TAnswer<TTake> Execute(const QString& command, bool awaitCompletion) override;
    TAnswer<TStatus> Status() override;
    TAnswer<TStatus> CarryOut() override;
    TAnswer<TStatus> CarryOn() override;
    void CancelStores(bool cancel) override;
    quint64 StoresLanded() const override;
    bool Working() override;
    TAnswer<TCellAnswer> Cell(int row, int column) override;
    void EndOperation() override;
    TAnswer<TFileHold> ReleaseFile(const QString& path) override;
    TAnswer<TEnvelopeView> ViewEnvelope(const QString& patternPath, const std::vector<TEnvelopeText>& texts,
                                        bool picture) override;
    TAnswer<TFits> MeasureTexts(const QString& patternPath, const std::vector<TEnvelopeText>& texts) override;
    bool UserCanQuit() const override;
    void Disconnect() override;

    // The office process this channel started (0: none, or one it only reached).
    qint64 Pid() const;
    const TCalcSettings& Settings() const;

    class TImpl;
private:
    std::unique_ptr<TImpl> impl_;
    std::map<qint64, qint64> workTicks_;   // the job's processes' processor time when last asked
    bool asked_ = false;
};

// The channel linked in (the program itself loads it: CalcLoader.h).
std::unique_ptr<TChannel> MakeCalcChannel(const TCalcSettings& settings);

// Placeholder until the UNO channel lands: a channel that never connects.
#include "calc/CalcChannel.h"

namespace {
class TNoChannel : public TChannel
{
public:
    explicit TNoChannel(QString program) : program_(std::move(program)) {}
    bool Connected() const override { return false; }
    std::future<TLaunch> Connect(const QString&) override { return ready(TLaunch{false, program_}); }
    std::future<TTake> Execute(const QString&, bool) override { return ready(TTake{}); }
    std::future<TStatus> Status() override { return ready(TStatus{}); }
    std::future<TCellAnswer> Cell(int, int) override { return ready(TCellAnswer{}); }
private:
    template <class T> static std::future<T> ready(T v) { std::promise<T> p; p.set_value(std::move(v)); return p.get_future(); }
    QString program_;
};
} // namespace

std::unique_ptr<TChannel> MakeCalcChannel(const TCalcSettings& settings)
{
    return std::make_unique<TNoChannel>(settings.Program);
}

TCalcSettings DefaultCalcSettings()
{
    return {};
}

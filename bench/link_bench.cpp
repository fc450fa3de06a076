// The link's own cost per operation: TExcel over channels that cost nothing,
// one answering at once and one answering from a worker thread (as the
// LibreOffice channel does), so what is measured is the waiting, dispatching
// and pacing of TExcel itself.
//   link_bench [operations]      (default 40000, about a 1,000-envelope run)
#include "excel/Excels.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

namespace {

class TInstantChannel : public TChannel
{
public:
    bool Connected() const override { return true; }
    TAnswer<TLaunch> Connect(const QString&) override { return Answered(TLaunch{true, {}}); }
    TAnswer<TTake> Execute(const QString&, bool) override { return Answered(TTake{true, {}}); }
    TAnswer<TStatus> Status() override { return Answered(TStatus{QStringLiteral("Ready"), {}, {}}); }
    TAnswer<TCellAnswer> Cell(int, int) override { return Answered(TCellAnswer{TCellAnswer::Value, QStringLiteral("x")}); }
};

// Every answer is given by a worker thread, in order.
class TThreadChannel : public TChannel
{
public:
    TThreadChannel() : worker_([this] { Run(); }) {}
    ~TThreadChannel() override
    {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_one();
        worker_.join();
    }
    bool Connected() const override { return true; }
    TAnswer<TLaunch> Connect(const QString&) override { return Answered(TLaunch{true, {}}); }
    TAnswer<TTake> Execute(const QString&, bool) override { return Post(TTake{true, {}}); }
    TAnswer<TStatus> Status() override { return Post(TStatus{QStringLiteral("Ready"), {}, {}}); }
    TAnswer<TCellAnswer> Cell(int, int) override { return Post(TCellAnswer{TCellAnswer::Value, QStringLiteral("x")}); }

private:
    template <class T>
    std::future<T> Post(T value)
    {
        auto promise = std::make_shared<std::promise<T>>();
        auto future = promise->get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([promise, value] { promise->set_value(value); });
        }
        wake_.notify_one();
        return future;
    }
    void Run()
    {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
                if (jobs_.empty())
                    return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
    bool stop_ = false;
    std::thread worker_;
};

// The run's mix: per write an Exec and a Wait, per read a GetCell and a Wait
// (an operation here is one of these link calls).
void Measure(const char* name, std::unique_ptr<TChannel> channel, int operations)
{
    TExcel excel(std::move(channel));
    excel.PacingInterval = std::chrono::milliseconds(0);
    excel.Connect();
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < operations / 2; ++i) {
        if (i % 2)
            excel.PutStr(6, 6, QStringLiteral("Иванов Иван Иванович"));
        else
            excel.GetCell(3, 1);
        excel.Wait();
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%-10s %d operations: %.1f ms, %.2f us per operation\n", name, operations, ms,
                ms * 1000.0 / operations);
}

// The same requests straight on the channel, blocking on each answer: what
// the channel costs without the link.
void MeasureBare(const char* name, std::unique_ptr<TChannel> channel, int operations)
{
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < operations / 2; ++i) {
        if (i % 2) {
            channel->Execute(QStringLiteral("[FORMULA(\"x\";\"R6C6\")]"), false).get();
        } else {
            channel->Execute(QStringLiteral("[SELECT(\"R1C1\")]"), false).get();
            channel->Cell(3, 1).get();
        }
        channel->Status().get();
    }
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    std::printf("%-10s %d operations: %.1f ms, %.2f us per operation (channel alone)\n", name, operations, ms,
                ms * 1000.0 / operations);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const int operations = argc > 1 ? std::max(2, std::atoi(argv[1])) : 40000;
    Measure("instant", std::make_unique<TInstantChannel>(), operations);
    Measure("threaded", std::make_unique<TThreadChannel>(), operations);
    MeasureBare("threaded", std::make_unique<TThreadChannel>(), operations);
    return 0;
}

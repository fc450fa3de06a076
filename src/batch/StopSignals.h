#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

// Termination requests (SIGTERM, SIGHUP, SIGINT) turned into a call from the
// event loop: the handler only writes a byte to a socket pair, which a
// notifier reads. The first request is handled so; a second one takes the
// default action, so a program that hangs can still be ended. A signal that
// was ignored when the program started (nohup) stays ignored.
class TStopSignals : public QObject {
public:
    explicit TStopSignals(std::function<void()> onStop, QObject* parent = nullptr);
    ~TStopSignals() override;

private:
    std::function<void()> FOnStop;
    QSocketNotifier* FNotifier = nullptr;
};

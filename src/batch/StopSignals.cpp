/*
 * Carries a signal out of its handler, where few calls are allowed, into the Qt event loop, where
 * FOnStop runs. The handler gets only the signal number, so the descriptors are file-wide and one
 * object at a time can use them.
 */
#include "batch/StopSignals.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const int Signals[] = {SIGTERM, SIGHUP, SIGINT};

int Pair[2] = {-1, -1};

void OnSignal(int)
{
    // The interrupted code may be about to read errno, which write can change.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(Pair[0], &byte, 1);
    for (const int number : Signals)
        std::signal(number, SIG_DFL);
    errno = saved;
}

void Install(void (*handler)(int))
{
    for (const int number : Signals) {
        struct sigaction previous {};
        if (::sigaction(number, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = handler;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        ::sigaction(number, &action, nullptr);
    }
}

} // namespace

TStopSignals::TStopSignals(std::function<void()> onStop, QObject* parent) : QObject(parent), FOnStop(std::move(onStop))
{
    // Non-blocking, so the handler can't stall on a full buffer and the read loop ends once the
    // socket is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, Pair) != 0)
        return;   // no pipe, no handler: the default actions stay
    FNotifier = new QSocketNotifier(Pair[1], QSocketNotifier::Read, this);
    connect(FNotifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        while (::read(Pair[1], &byte, 1) > 0) {
        }
        if (FOnStop)
            FOnStop();
    });
    // Last, because a signal may arrive at once and needs Pair open.
    Install(OnSignal);
}

TStopSignals::~TStopSignals()
{
    if (!FNotifier)
        return;
    // Before the closes, or a late signal would write to a closed descriptor.
    Install(SIG_DFL);
    delete FNotifier;
    ::close(Pair[0]);
    ::close(Pair[1]);
    Pair[0] = Pair[1] = -1;
}

// Stop signals on POSIX: sigaction without SA_RESTART.

#include <signal.h>

#include "platform/StopSignals.h"

namespace trv4 {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "a signal handler may only touch this");

std::atomic<bool>* g_stop = nullptr;
std::atomic<bool> g_signalled{false};

extern "C" void OnStopSignal(int) {
    g_signalled.store(true);
    if (g_stop != nullptr) g_stop->store(true);
}

}  // namespace

void InstallStopSignals(std::atomic<bool>& stop) {
    g_stop = &stop;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: a blocked read of the access code ends at once
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    // A reader of our output that went away (| head) must not end a reading midway.
    ::signal(SIGPIPE, SIG_IGN);
}

bool StopSignalled() {
    return g_signalled.load();
}

}  // namespace trv4

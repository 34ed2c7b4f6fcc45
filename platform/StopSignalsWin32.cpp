// Stop signals on Windows: a console control handler.

#include <windows.h>

#include "platform/StopSignals.h"

namespace trv4 {
namespace {

static_assert(std::atomic<bool>::is_always_lock_free, "a control handler may only touch this");

std::atomic<bool>* g_stop = nullptr;
std::atomic<bool> g_signalled{false};

// Runs on a thread of its own, which Windows starts for the event.
BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            g_signalled.store(true);
            if (g_stop != nullptr) g_stop->store(true);
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void InstallStopSignals(std::atomic<bool>& stop) {
    g_stop = &stop;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

bool StopSignalled() {
    return g_signalled.load();
}

}  // namespace trv4

#include "signal_cleanup.h"

#include <atomic>
#include <climits>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace signal_cleanup {

namespace {

const int SIGNALS[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGXFSZ,
                       SIGHUP,  SIGINT,  SIGTERM, SIGQUIT};
const size_t NSIGNALS = sizeof SIGNALS / sizeof SIGNALS[0];

// Two outputs per program are pending at most; a few more slots cost only memory.
const int NSLOTS = 8;

// A slot is free (0), being filled (1) or armed (2); the handler reads armed slots only.
struct Slot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
};

Slot slots[NSLOTS];
int armed = 0;
struct sigaction previous[NSIGNALS];
bool installed[NSIGNALS];

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

void onSignal(int sig)
{
    for (Slot& s : slots)
        if (s.state.load() == 2)
            ::unlink(s.path);
    // With the previous disposition back, the raised signal takes its course once this
    // handler returns (for a fault: when the faulting instruction runs again).
    for (size_t i = 0; i < NSIGNALS; ++i)
        if (SIGNALS[i] == sig && installed[i])
            ::sigaction(sig, &previous[i], nullptr);
    ::raise(sig);
}

void install()
{
    for (size_t i = 0; i < NSIGNALS; ++i) {
        struct sigaction action = {};
        action.sa_handler = &onSignal;
        sigemptyset(&action.sa_mask);
        installed[i] = false;
        if (::sigaction(SIGNALS[i], nullptr, &previous[i]) == 0 &&
            previous[i].sa_handler != SIG_IGN)
            installed[i] = ::sigaction(SIGNALS[i], &action, nullptr) == 0;
    }
}

void restore()
{
    for (size_t i = 0; i < NSIGNALS; ++i) {
        if (installed[i])
            ::sigaction(SIGNALS[i], &previous[i], nullptr);
        installed[i] = false;
    }
}

} // namespace

int track(const std::string& path)
{
    if (path.empty() || path.size() >= PATH_MAX || path.find('\0') != std::string::npos)
        return -1;
    for (int i = 0; i < NSLOTS; ++i) {
        int expected = 0;
        if (!slots[i].state.compare_exchange_strong(expected, 1))
            continue;
        std::memcpy(slots[i].path, path.c_str(), path.size() + 1);
        slots[i].state.store(2);
        if (armed++ == 0)
            install();
        return i;
    }
    return -1;
}

void release(int slot)
{
    if (slot < 0 || slot >= NSLOTS || slots[slot].state.load() != 2)
        return;
    slots[slot].state.store(0);
    if (--armed == 0)
        restore();
}

Deferred::Deferred()
{
    sigset_t held;
    sigemptyset(&held);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&held, sig);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
}

Deferred::~Deferred()
{
    ::sigprocmask(SIG_SETMASK, &previous_, nullptr);
}

} // namespace signal_cleanup

#include "signal_cleanup.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace signal_cleanup {

namespace {

// Signals whose earlier handler is chained to after the clean-up.
const int CHAINED[] = {SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGXFSZ,
                       SIGHUP,  SIGINT,  SIGTERM, SIGQUIT};
// The other signals that end a process by default. A handler someone installed for one of
// them may well carry on (libFuzzer's SIGALRM does), so they are taken only from SIG_DFL.
const int DEFAULT_ONLY[] = {SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGTRAP, SIGSYS,   SIGXCPU,
                            SIGVTALRM, SIGPROF, SIGIO, SIGPWR, SIGSTKFLT};

// Two outputs per program are pending at most; a few more slots cost only memory.
const int NSLOTS = 8;

// A slot is free (0), being filled (1) or armed (2); the handler reads armed slots only.
struct Slot {
    std::atomic<int> state{0};
    char path[PATH_MAX];
    char dir[PATH_MAX];   ///< removed after `path`; empty for none
    bool pipe = false;    ///< `path` is a named pipe to open and close, not a file to remove
};

Slot slots[NSLOTS];
int armed = 0;

// For each signal taken over: what it had before, recorded before the handler goes in, so that
// the handler always finds it.
struct sigaction previous[NSIG];
volatile sig_atomic_t taken[NSIG];

// Enough for the handler and a sanitizer's report after it; a fault on an exhausted stack
// can only be handled here.
const size_t STACK_BYTES = 64 * 1024;
alignas(16) char alternateStack[STACK_BYTES];
stack_t previousStack;
bool ownStack = false;

static_assert(std::atomic<int>::is_always_lock_free, "the handler needs lock-free atomics");

// SIG_DFL, for a signal that reaches the handler without a record (none should).
struct sigaction defaultAction = {};

void onSignal(int sig)
{
    // A signal whose previous handler returns (a test harness's) resumes the interrupted code,
    // which must find errno as it left it.
    const int savedErrno = errno;
    for (Slot& s : slots) {
        if (s.state.load() != 2 || s.pipe)
            continue;
        ::unlink(s.path);
        if (s.dir[0] != '\0')
            ::rmdir(s.dir);
    }
    // Once the files are gone: a reader let go finds none of them.
    for (Slot& s : slots) {
        if (s.state.load() != 2 || !s.pipe)
            continue;
        const int fd = ::open(s.path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    }
    // With the previous disposition back, the raised signal takes its course once this
    // handler returns (for a fault: when the faulting instruction runs again).
    if (sig > 0 && sig < NSIG && taken[sig])
        ::sigaction(sig, &previous[sig], nullptr);
    else
        ::sigaction(sig, &defaultAction, nullptr);
    ::raise(sig);
    errno = savedErrno;
}

// Takes `sig` over unless it is ignored, or (when `chain` is false) has a handler already.
void take(int sig, bool chain)
{
    struct sigaction before;
    if (::sigaction(sig, nullptr, &before) != 0 || before.sa_handler == SIG_IGN)
        return;
    if (!chain && ((before.sa_flags & SA_SIGINFO) || before.sa_handler != SIG_DFL))
        return;
    struct sigaction action = {};
    action.sa_handler = &onSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    // Recorded first: the signal may arrive the moment the handler is in.
    previous[sig] = before;
    taken[sig] = 1;
    if (::sigaction(sig, &action, nullptr) != 0)
        taken[sig] = 0;
}

void install()
{
    stack_t current;
    ownStack = false;
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ours = {};
        ours.ss_sp = alternateStack;
        ours.ss_size = sizeof alternateStack;
        ownStack = ::sigaltstack(&ours, &previousStack) == 0;
    }
    for (int sig : CHAINED)
        take(sig, true);
    for (int sig : DEFAULT_ONLY)
        take(sig, false);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig)
        take(sig, false);
}

void restore()
{
    for (int sig = 1; sig < NSIG; ++sig) {
        if (!taken[sig])
            continue;
        // Forgotten only once the previous disposition is back in place.
        ::sigaction(sig, &previous[sig], nullptr);
        taken[sig] = 0;
    }
    if (ownStack)
        ::sigaltstack(&previousStack, nullptr);
    ownStack = false;
}

bool copyPath(char (&to)[PATH_MAX], const std::string& from)
{
    if (from.size() >= PATH_MAX || from.find('\0') != std::string::npos)
        return false;
    std::memcpy(to, from.c_str(), from.size() + 1);
    return true;
}

} // namespace

namespace {

int arm(const std::string& path, const std::string& dir, bool pipe)
{
    if (path.empty())
        return -1;
    for (int i = 0; i < NSLOTS; ++i) {
        int expected = 0;
        if (!slots[i].state.compare_exchange_strong(expected, 1))
            continue;
        if (!copyPath(slots[i].path, path) || !copyPath(slots[i].dir, dir)) {
            slots[i].state.store(0);
            return -1;
        }
        slots[i].pipe = pipe;
        slots[i].state.store(2);
        if (armed++ == 0)
            install();
        return i;
    }
    return -1;
}

} // namespace

int track(const std::string& path, const std::string& dir)
{
    return arm(path, dir, false);
}

int trackPipe(const std::string& pipe)
{
    return arm(pipe, "", true);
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
    // Faults arise from the instructions themselves: held back, they would loop or kill.
    sigset_t held;
    sigfillset(&held);
    for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS})
        sigdelset(&held, sig);
    ::pthread_sigmask(SIG_BLOCK, &held, &previous_);
}

Deferred::~Deferred()
{
    ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

namespace {

// The signals a thread's own instructions raise, which only that thread can take.
const int SYNCHRONOUS[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGSYS, SIGXFSZ};

} // namespace

WorkerThread::WorkerThread() : stack_(new char[STACK_BYTES])
{
    sigset_t held;
    sigfillset(&held);
    for (int sig : SYNCHRONOUS)
        sigdelset(&held, sig);
    ::pthread_sigmask(SIG_SETMASK, &held, &previousMask_);
    stack_t current;
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE)) {
        stack_t ours = {};
        ours.ss_sp = stack_.get();
        ours.ss_size = STACK_BYTES;
        ownStack_ = ::sigaltstack(&ours, &previousStack_) == 0;
    }
}

WorkerThread::~WorkerThread()
{
    // The stack is freed after this: the thread must no longer use it.
    if (ownStack_) {
        stack_t off = {};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
    ::pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
}

} // namespace signal_cleanup

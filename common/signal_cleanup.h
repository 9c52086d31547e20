#pragma once

#include <csignal>
#include <string>

/// Paths of temporary files that a signal ending the process must not leave behind.
/// While at least one path is registered, every signal whose default action ends the process
/// and that can be caught removes every registered path and then takes its previous course:
/// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ and the fault signals also after a handler that
/// was installed before (the sanitizers' and test harnesses' end the process), the others
/// (SIGPIPE, SIGALRM, SIGUSR1, the real-time signals ...) only while their action is the
/// default one. A signal the process ignores stays ignored. The handlers run on an alternate
/// signal stack (the process's own when it has one), so that a fault on an exhausted stack is
/// handled too. Registration is for the main thread; the handler itself only unlinks.
namespace signal_cleanup {

/// Registers `path`, and `dir` (or none when empty) to be removed after it; returns a slot
/// number for release(), or -1 when every slot is taken or a path is too long to be held
/// (such a file simply is not removed by a signal).
int track(const std::string& path, const std::string& dir = "");
/// Forgets the paths of `slot` (ignores -1); the last release restores the previous handlers.
void release(int slot);

/// Holds back every signal but the faults while alive, for steps that must not be separated
/// (moving two files into place); a signal that arrives meanwhile is delivered when the
/// object goes.
class Deferred {
public:
    Deferred();
    ~Deferred();
    Deferred(const Deferred&) = delete;
    Deferred& operator=(const Deferred&) = delete;

private:
    sigset_t previous_;
};

} // namespace signal_cleanup

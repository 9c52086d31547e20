#pragma once

#include <csignal>
#include <memory>
#include <string>

/// Paths of temporary files that a signal ending the process must not leave behind.
/// While at least one path is registered, every signal whose default action ends the process
/// and that can be caught removes every registered path and then takes its previous course:
/// SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ and the fault signals also after a handler that
/// was installed before (the sanitizers' and test harnesses' end the process), the others
/// (SIGPIPE, SIGALRM, SIGUSR1, the real-time signals ...) only while their action is the
/// default one. A signal the process ignores stays ignored. The handlers run on an alternate
/// signal stack (the process's own when it has one), so that a fault on an exhausted stack is
/// handled too; they keep errno as they found it. Registration is for the main thread; another
/// thread of the process runs with a WorkerThread in place. The handler itself only unlinks,
/// and opens and closes pipes without waiting.
namespace signal_cleanup {

/// Registers `path`, and `dir` (or none when empty) to be removed after it; returns a slot
/// number for release(), or -1 when every slot is taken or a path is too long to be held
/// (such a file simply is not removed by a signal).
int track(const std::string& path, const std::string& dir = "");
/// Registers the named pipe `pipe`, at which a reader may wait for this process to write: a
/// signal that ends the process opens and closes its writing end after removing the files,
/// which the reader sees as its writer's end. A slot number for release(), or -1 as track().
int trackPipe(const std::string& pipe);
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

/// For the life of a thread other than the main one, made first thing in it: holds back in that
/// thread every signal that comes from outside, so that those reach the main thread (where
/// Deferred and the registrations act), and gives it an alternate signal stack of its own for
/// the signals its own instructions raise (faults, SIGXFSZ). Undone when the object goes.
class WorkerThread {
public:
    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

private:
    std::unique_ptr<char[]> stack_;
    sigset_t previousMask_;
    stack_t previousStack_ = {};
    bool ownStack_ = false;
};

} // namespace signal_cleanup

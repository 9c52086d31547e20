#pragma once

#include <csignal>
#include <string>

/// Paths of temporary files that a terminating or fatal signal must not leave behind.
/// While at least one path is registered, SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ and the
/// fault signals remove every registered path and then take their previous course (the
/// default action, or the handler that was installed before). A signal the process ignores
/// stays ignored. Registration is for the main thread; the handler itself only unlinks.
namespace signal_cleanup {

/// Registers `path`; returns a slot number for release(), or -1 when every slot is taken
/// or the path is too long to be held (such a file simply is not removed by a signal).
int track(const std::string& path);
/// Forgets the path of `slot` (ignores -1); the last release restores the previous handlers.
void release(int slot);

/// Holds back SIGINT, SIGTERM, SIGHUP and SIGQUIT while alive, for steps that must not be
/// separated (moving two files into place); a signal that arrives meanwhile is delivered
/// when the object goes.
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

#pragma once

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

} // namespace signal_cleanup

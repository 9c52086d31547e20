#pragma once

#include "metadata.h"

#include <functional>
#include <string>

/// The raster's way from rastdump to gridload through a named pipe, in one place.
///
/// The writer puts the sidecar beside the pipe first, its checksum pending, and holds a lock on
/// it from then until it ends (the kernel drops the lock however it ends); then it opens the
/// pipe, writes the raster, waits until the reader has taken all of it, replaces the sidecar by
/// one that carries the checksum, and closes the pipe. The reader opens the pipe without
/// waiting in the open, waits until a writer has been at the pipe, and only then reads the
/// sidecar: the raster and the sidecar are one writer's.
///
/// No wait lasts beyond its partner: the writer's open waits at most a bound for a reader
/// (nothing shows a reader that has yet to come), the reader waits as long as a writer holds
/// its sidecar and at most the bound while none does, and gives up at once when the writer it
/// saw is gone. A program that ends without the exchange lets a partner waiting at the pipe
/// go (one that comes within the bound, too): a reader then sees the pipe's end with no
/// sidecar, a writer a reader that went.
namespace pipe_handoff {

/// Seconds a program waits for its partner at the pipe while nothing shows that one runs.
const int DEFAULT_WAIT_SECONDS = 60;
/// The longest wait that can be asked for.
const int MAX_WAIT_SECONDS = 86400;
/// A wait for a partner that has not come after this long is told (to the callback the wait
/// takes): a partner started in the same command line comes sooner, so one that does not is
/// likely not coming (a pipe left from an earlier run, where a raw file was meant).
const int TELL_WAIT_AFTER_SECONDS = 2;

/// Called once when a wait for the partner has lasted TELL_WAIT_AFTER_SECONDS and is to go on;
/// from another thread than the one that waits.
using WaitNotice = std::function<void()>;

/// `text` as a wait in whole seconds, 0 to MAX_WAIT_SECONDS; false for anything else.
bool parseWaitSeconds(const std::string& text, int& seconds);

/// True when `path` names a FIFO (after following links).
bool isPipe(const std::string& path);

/// True while a writer that put the sidecar `metname` beside its pipe runs.
bool writerRuns(const std::string& metname);

/// The writer's side of one raster. Removes its sidecar when it goes before confirm(), and
/// closes the pipe, so that the reader refuses what came through it.
class Writer {
public:
    Writer(std::string pipe, int waitSeconds);
    ~Writer();
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    /// Puts the sidecar of `meta` beside the pipe, in place of any earlier one, and holds it;
    /// from then until the writer goes, a signal that ends the process removes it too, and lets
    /// a reader waiting at the pipe go. With
    /// `durable`, the file reaches the disk before it is moved into place. False (errno set)
    /// when it cannot be written.
    bool announce(const Metadata& meta, bool durable);
    /// Opens the pipe for writing, waiting for a reader for at most the bound; -1 and `reason`
    /// when none came. A wait that goes on is told to `waiting`.
    int open(std::string& reason, const WaitNotice& waiting = {});
    /// Waits until the reader has taken every byte written; false and `reason` when it went
    /// before.
    bool drained(std::string& reason);
    /// Replaces the sidecar with that of `meta`, whose checksum confirms the raster. False
    /// (errno set) when it cannot; with `durable`, `unsynced` tells (errno's text) when the move
    /// into place could not be synced to the disk.
    bool confirm(const Metadata& meta, bool durable, std::string& unsynced);
    /// Closes the pipe: the reader sees its end. False when the close reports a failure.
    bool close();

private:
    void abandon();

    std::string pipe_;
    std::string metname_;
    int waitSeconds_;
    int fd_ = -1;
    int lockFd_ = -1;        ///< shares the lock on the sidecar in place
    int cleanupSlot_ = -1;   ///< the sidecar's, while a signal must remove it
    int pipeSlot_ = -1;      ///< the pipe's, which a signal opens and closes to let the reader go
    bool confirmed_ = false;
};

/// The reader's side: opens the pipe for reading and waits for its writer; the descriptor,
/// ready for reads that wait for the data, or -1 and `reason` when no writer came: none holds
/// a sidecar beside the pipe within `waitSeconds`, or the one that did went without opening
/// the pipe. A wait that goes on while no writer holds a sidecar is told to `waiting`.
int openForReading(const std::string& pipe, int waitSeconds, std::string& reason, const WaitNotice& waiting = {});

/// For a writer that ends without the exchange: lets a reader that waits at `pipe`, or comes
/// within `waitSeconds`, go. An earlier sidecar beside the pipe (a regular file), which no
/// running writer holds, is removed first, so that the reader finds none. Nothing when another writer runs: the
/// reader is its. A wait that goes on is told to `waiting`.
void letReaderGo(const std::string& pipe, int waitSeconds, const WaitNotice& waiting = {});

/// For a reader that ends without the exchange: lets a writer that waits at `pipe`, or comes
/// within `waitSeconds`, go: it finds the pipe without a reader. A wait that goes on is told to
/// `waiting`.
void letWriterGo(const std::string& pipe, int waitSeconds, const WaitNotice& waiting = {});

} // namespace pipe_handoff

#pragma once

#include <string>
#include <vector>

namespace kit {

struct RunResult {
    int status;          ///< exit status as the shell sees it (0..255), or -1 when killed
    std::string out;     ///< everything written to standard output
    std::string err;     ///< everything written to standard error
};

/// Full path of an executable found on $PATH, or "" when there is none.
std::string findOnPath(const std::string& name);

/// The name the dynamic loader gave the shared library of this process whose file name starts
/// with `prefix` (as "libtiff.so"), "" when none is loaded: a program linked the same way gets
/// the same file.
std::string loadedLibrary(const std::string& prefix);

/// Runs a program with the given argument vector (argv[0] included) and waits for it.
RunResult runProgram(const std::string& path, const std::vector<std::string>& argv);

/// strace's argument vector up to the traced program's, `options` included. LeakSanitizer
/// cannot stop a process that is traced already, so a sanitized program runs without its leak
/// check under it (the option is lost on others).
std::vector<std::string> straceArgv(const std::vector<std::string>& options);

/// The payload of every write() the program makes to its standard error, as strace reports it
/// (escapes such as \n left as strace prints them); empty when strace is not installed.
std::vector<std::string> stderrWrites(const std::string& path, const std::vector<std::string>& argv,
                                      const std::string& scratch);

/// A program started in the background, for tests that act on it while it runs; its
/// standard output goes to `outputFile` (or is discarded), its standard error is discarded.
/// Killed and reaped on destruction if it still runs.
class BackgroundProgram {
public:
    BackgroundProgram(const std::string& path, const std::vector<std::string>& argv,
                      const std::string& outputFile = "");
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram&) = delete;
    BackgroundProgram& operator=(const BackgroundProgram&) = delete;

    int pid() const { return pid_; }
    /// True while the program has not ended.
    bool running();
    /// Sends a signal; false when the program has already ended.
    bool signal(int sig);
    /// Waits for the end and returns the wait status (see <sys/wait.h>).
    int wait();
    /// Waits at most `seconds` for the end and returns the exit status; -1 when the program
    /// has not ended by then (left running) or was killed by a signal.
    int exitStatusWithin(int seconds);

private:
    int pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

} // namespace kit

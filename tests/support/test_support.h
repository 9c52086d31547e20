#pragma once

#include <string>
#include <vector>

namespace testsupport {

/// A fresh directory under $TMPDIR (or /tmp), removed with everything in it on destruction.
class ScopedTempDir {
public:
    ScopedTempDir();
    ~ScopedTempDir();
    ScopedTempDir(const ScopedTempDir&) = delete;
    ScopedTempDir& operator=(const ScopedTempDir&) = delete;

    const std::string& path() const { return path_; }
    /// path() + "/" + name
    std::string file(const std::string& name) const;
    /// Names of the entries in the directory, sorted, without "." and "..".
    std::vector<std::string> entries() const;

private:
    std::string path_;
};

/// Names of the entries of a directory, sorted, without "." and "..".
std::vector<std::string> listDir(const std::string& path);

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& contents);
bool fileExists(const std::string& path);
std::vector<std::string> readLines(const std::string& path);

struct RunResult {
    int status;          ///< exit status as the shell sees it (0..255), or -1 when killed
    std::string out;     ///< everything written to standard output
    std::string err;     ///< everything written to standard error
};

/// Full path of an executable found on $PATH, or "" when there is none.
std::string findOnPath(const std::string& name);

/// The numbers of the JSON array that follows `"key":[`, or nothing when absent.
std::vector<double> jsonNumbers(const std::string& json, const std::string& key);

/// Runs a program with the given argument vector (argv[0] included) and waits for it.
RunResult runProgram(const std::string& path, const std::vector<std::string>& argv);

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

private:
    int pid_ = -1;
    int status_ = 0;
    bool ended_ = false;
};

} // namespace testsupport

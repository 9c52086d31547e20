/*
 * Helpers for tests that work with files and child processes: a temporary directory that removes
 * itself, whole-file and per-line reads and writes, a sorted directory listing, a PATH lookup, a
 * minimal scan of a JSON number array, and two ways to run an executable. runProgram forks, execs
 * and captures both output streams until the child closes them, then reaps it. BackgroundProgram
 * forks and execs without waiting; its running, signal and wait methods share ended_ and status_
 * so the child is reaped by at most one of them, and the destructor kills and reaps a child that
 * still runs.
 */
#include "test_support.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <csignal>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

ScopedTempDir::ScopedTempDir()
{
    // An unset or empty TMPDIR falls back to /tmp; mkdtemp replaces the six trailing X characters
    // to make the name unique.
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/geogrid-test-XXXXXX";
    // mkdtemp rewrites the template in place, so it needs a writable, NUL-terminated buffer rather
    // than the std::string's own data.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed: " + std::string(std::strerror(errno)));
    path_ = buf.data();
}

ScopedTempDir::~ScopedTempDir()
{
    // Every filesystem call here takes ec, so a failure to list, change permissions or remove is
    // ignored and the destructor never throws.
    std::error_code ec;
    // Tests may have taken write permission away; give it back so removal works.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // Only directories get owner_all added, because removing an entry needs write and search
        // permission on the directory holding it, not on the entry itself.
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    // The iteration does not visit the top directory, so it is handled separately.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

std::string ScopedTempDir::file(const std::string& name) const
{
    return path_ + "/" + name;
}

std::vector<std::string> ScopedTempDir::entries() const
{
    return listDir(path_);
}

std::vector<std::string> listDir(const std::string& path)
{
    std::vector<std::string> names;
    // A directory that cannot be opened gives an empty list rather than an error.
    if (DIR* d = opendir(path.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        closedir(d);
    }
    // readdir returns entries in no set order, so sorting makes results comparable between runs.
    std::sort(names.begin(), names.end());
    return names;
}

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    // Streaming the whole buffer copies every byte, NULs included; an empty file gives an empty
    // string.
    ss << in.rdbuf();
    return ss.str();
}

void writeFile(const std::string& path, const std::string& contents)
{
    // trunc drops earlier contents; the stream state is checked only after the write, so a failed
    // open and a failed write both throw.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path);
}

bool fileExists(const std::string& path)
{
    struct stat st;
    // Any stat failure, not only a missing path, gives false; a directory counts as existing.
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> readLines(const std::string& path)
{
    std::vector<std::string> lines;
    // Throws like readFile. getline drops each newline, so "a\nb" and "a\nb\n" both give {"a",
    // "b"}.
    std::istringstream in(readFile(path));
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string findOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // Without PATH, a fixed default search list is used.
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH element stands for the current directory: "/usr/bin::/bin" tries
        // /usr/bin/name, ./name, then /bin/name.
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::vector<double> jsonNumbers(const std::string& json, const std::string& key)
{
    std::vector<double> values;
    // Only the exact text "key":[ with no whitespace around the colon matches, and its first
    // occurrence anywhere in the text is used.
    size_t at = json.find("\"" + key + "\":[");
    if (at == std::string::npos)
        return values;
    const char* p = json.data() + json.find('[', at) + 1;
    // The array is taken to end at the first ']' after the key, so only a flat array of numbers is
    // read.
    const char* stop = json.data() + json.find(']', at);
    while (p < stop) {
        // Spaces, newlines and commas between values are skipped: "[1, 2.5,\n3]" gives 1, 2.5, 3.
        while (p < stop && (*p == ' ' || *p == '\n' || *p == ','))
            ++p;
        double v = 0;
        auto res = std::from_chars(p, stop, v);
        // Anything else, such as a tab or a quoted string, ends the scan and returns the values
        // read so far.
        if (res.ec != std::errc())
            break;
        values.push_back(v);
        p = res.ptr;
    }
    return values;
}

RunResult runProgram(const std::string& path, const std::vector<std::string>& argv)
{
    int outPipe[2], errPipe[2];
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0)
        throw std::runtime_error("pipe failed");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // In the child the write ends become descriptors 1 and 2; all four pipe descriptors are
        // then closed so only those two keep the pipes open.
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // argv is passed exactly as given, so the caller supplies argv[0]; execv does not search
        // PATH.
        execv(path.c_str(), args.data());
        // Reached only when execv fails; _exit skips atexit handlers and stdio buffers inherited
        // through fork, and 127 is the shell's status for a command that could not be run.
        _exit(127);
    }
    // The parent must close its copies of the write ends, or read would never see end of file.
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult r{0, {}, {}};
    // Both pipes are drained together, so a child that fills one pipe while the other is unread
    // cannot stall.
    pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&r.out, &r.err};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR count as readable so that read reports 0 or an error and the
            // stream is closed; a closed slot gets fd -1, which poll ignores.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            ssize_t n = read(fds[i].fd, buf, sizeof(buf));
            if (n > 0) {
                sinks[i]->append(buf, static_cast<size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    // Retried on EINTR so a signal to the test process does not leave the child unreaped.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // Death by a signal maps to -1: exit(3) gives 3, SIGKILL gives -1.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

BackgroundProgram::BackgroundProgram(const std::string& path, const std::vector<std::string>& argv,
                                     const std::string& outputFile)
{
    pid_ = fork();
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // Standard input and error go to /dev/null, so the child neither reads the test's input
        // nor writes to its error output.
        int devnull = open("/dev/null", O_RDWR);
        // O_TRUNC empties an earlier output file; mode 0644 applies only when the file is created.
        int out = outputFile.empty() ? devnull
                                     : open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devnull, 0);
        dup2(out, 1);
        dup2(devnull, 2);
        std::vector<char*> args;
        for (const auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(path.c_str(), args.data());
        _exit(127);
    }
}

BackgroundProgram::~BackgroundProgram()
{
    // This is the member signal, not the C library function: SIGKILL is sent only when running()
    // finds the child still alive, and wait() then reaps it; a child that already ended was reaped
    // inside running().
    if (signal(SIGKILL))
        wait();
}

bool BackgroundProgram::running()
{
    // Once reaped, the pid may belong to another process, so waitpid is not called on it again.
    if (ended_)
        return false;
    int status = 0;
    // WNOHANG makes waitpid return 0 while the child runs; a reaped status is kept for wait().
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        ended_ = true;
        status_ = status;
    }
    return !ended_;
}

bool BackgroundProgram::signal(int sig)
{
    // Checking running() first keeps kill from reaching a pid that was already reaped and may have
    // been reused.
    return running() && ::kill(pid_, sig) == 0;
}

int BackgroundProgram::wait()
{
    while (!ended_) {
        int status = 0;
        // Blocks until the child ends; EINTR retries, any other failure throws, and a status
        // already stored by running() is returned without waiting.
        pid_t r = waitpid(pid_, &status, 0);
        if (r == pid_) {
            ended_ = true;
            status_ = status;
        } else if (r < 0 && errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    // This is the raw wait status; decode it with WIFEXITED, WEXITSTATUS or WTERMSIG.
    return status_;
}

} // namespace testsupport

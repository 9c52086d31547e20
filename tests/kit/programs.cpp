/*
 * Runs helper programs for the tests and captures what they print. runProgram either forks and
 * execs the program with its standard output and error on pipes or, for gdalinfo and
 * gdal_translate when a server script is compiled in, hands the same run to a long-lived GDAL
 * server over a Unix socket. In that case it passes the pipes' writing ends and reads back the
 * exit status as text. The server is started on first need by whichever test process takes the
 * socket's lock file, and is detached so that no test waits on it. BackgroundProgram keeps a
 * forked child's pid and caches its wait status once reaped, so running, signal, wait and
 * exitStatusWithin never reap twice.
 */
#include "programs.h"

#include "files.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

// The live environment: sendToGdalServer forwards it as it stands at each call, while
// kEnvironmentAtStart keeps the copy taken at startup.
extern char** environ;

namespace kit {

namespace {

// In a forked child: becomes the program, or ends with the shell's "cannot execute" status.
[[noreturn]] void execArgv(const std::string& path, const std::vector<std::string>& argv)
{
    // execv needs a null-terminated array of mutable pointers; these point into argv's own
    // strings, which stay alive until exec replaces the process.
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(path.c_str(), args.data());
    // Reached only when execv fails; _exit skips the atexit handlers and stdio buffers inherited
    // from the test process.
    _exit(127);
}

} // namespace

std::string findOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    // Without PATH, only /usr/bin and then /bin are searched.
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty entry means the current directory, so with PATH "/usr/bin::/bin" the second
        // candidate is "./name".
        std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return "";
}

std::string loadedLibrary(const std::string& prefix)
{
    struct Search {
        std::string prefix;
        std::string found;
    } search{prefix, ""};
    ::dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) {
            auto* s = static_cast<Search*>(data);
            const std::string name = info->dlpi_name ? info->dlpi_name : "";
            // Only the part after the last slash is compared, so the prefix "libtiff.so" matches
            // "/usr/lib/libtiff.so" but not a library in a directory of that name; an empty prefix
            // matches the first entry.
            const size_t slash = name.rfind('/');
            if (name.compare(slash == std::string::npos ? 0 : slash + 1, s->prefix.size(), s->prefix) != 0)
                return 0;
            s->found = name;
            // Returning 1 stops the iteration, so when several libraries match, the first in the
            // loader's list wins.
            return 1;
        },
        &search);
    return search.found;
}

namespace {

// Everything written to two pipes until both are closed.
void drain(int outFd, int errFd, RunResult& r)
{
    // Descriptors set to -1 are skipped by poll; the loop ends once both pipes are retired, or
    // early on a poll error other than EINTR.
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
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
            // POLLHUP and POLLERR count as readable, so the read on a hung-up pipe returns 0 or -1
            // and retires it; without them the loop would wait forever.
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
}

int connectTo(const std::string& socketPath)
{
    // Zero-initialised, so a shorter path stays NUL-terminated; a path that fills sun_path leaves
    // no room for the terminator and is refused.
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    if (socketPath.size() >= sizeof(addr.sun_path))
        return -1;
    socketPath.copy(addr.sun_path, socketPath.size());
    // SOCK_CLOEXEC keeps the connection out of the programs that runProgram forks.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0)
        return fd;
    if (fd >= 0)
        close(fd);
    return -1;
}

#ifdef GDAL_SERVER_SCRIPT
const char* const kServerPython = GDAL_SERVER_PYTHON;
const char* const kServerScript = GDAL_SERVER_SCRIPT;
#else
const char* const kServerPython = nullptr;   // no Python with GDAL's bindings: the programs run themselves
const char* const kServerScript = nullptr;
#endif

// The environment this process started with: the one CTest gives every test, which the server
// must run in, whatever a test sets for its own runs later.
std::vector<std::string> environmentAtStart()
{
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    return env;
}
// Initialised before main, so it keeps CTest's environment even after a test changes its own with
// setenv.
const std::vector<std::string> kEnvironmentAtStart = environmentAtStart();

// Starts the server at `socketPath` and waits until it listens; false when it cannot start.
bool startGdalServer(const std::string& socketPath)
{
    // The server gets the writing end as descriptor 3. One byte read from it means it listens; end
    // of file means it exited without writing.
    int ready[2];
    if (pipe(ready) != 0)
        return false;
    ::unlink(socketPath.c_str());
    const pid_t pid = fork();
    if (pid == 0) {
        // Detached, holding none of this process's descriptors, so that nothing waits for it.
        setsid();
        // Double fork: the first child exits at once and is reaped below, so the server is
        // reparented and this process never has it as a child.
        if (fork() != 0)
            _exit(0);
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        // close_range then closes everything from 4 upward, including the original pipe ends and
        // any inherited sockets.
        dup2(ready[1], 3);
        ::close_range(4, ~0U, 0);
        std::vector<char*> env;
        for (const auto& e : kEnvironmentAtStart)
            env.push_back(const_cast<char*>(e.c_str()));
        env.push_back(nullptr);
        // The server gets the startup copy of the environment, not environ as it is now.
        execle(kServerPython, "python3", kServerScript, socketPath.c_str(), "30", "3", nullptr, env.data());
        _exit(127);
    }
    close(ready[1]);
    int status = 0;
    // Reaps only the intermediate child, which exits right after its own fork.
    while (pid > 0 && waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    char byte = 0;
    pollfd wait{ready[0], POLLIN, 0};
    // Waits up to 60 seconds. Starting counts only if the fork succeeded, poll reported the pipe
    // readable and exactly one byte came.
    const bool started = pid > 0 && poll(&wait, 1, 60000) == 1 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return started;
}

// A connection to the test run's GDAL server, started when there is none; -1 when the run has
// none (GEOGRID_GDAL_SERVER unset) or it cannot start, and the program must run itself.
int gdalServer()
{
    // After one failed start in this process, every later call returns -1 at once instead of
    // trying again.
    static bool failed = false;
    const char* where = std::getenv("GEOGRID_GDAL_SERVER");
    if (failed || !where || !*where)
        return -1;
    const std::string socketPath = where;
    int fd = connectTo(socketPath);
    if (fd >= 0)
        return fd;
    // One starter at a time among the tests that run side by side.
    const int lock = ::open((socketPath + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
        failed = true;
        return -1;
    }
    // Connect again under the lock: another test process may have started the server while this
    // one waited on flock.
    fd = connectTo(socketPath);
    if (fd < 0 && startGdalServer(socketPath))
        fd = connectTo(socketPath);
    // Closing the descriptor releases the flock for the next waiting starter.
    close(lock);
    failed = fd < 0;
    return fd;
}

bool sendAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        // MSG_NOSIGNAL turns a closed peer into an EPIPE error instead of a SIGPIPE that would
        // kill the test. A return of 0 also fails, so the loop cannot spin.
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

// Hands the run to the server: the request with the pipes' writing ends; false when it could
// not be sent, and the program must run itself.
bool sendToGdalServer(int server, const std::string& path, const std::vector<std::string>& argv, int outFd,
                      int errFd)
{
    char cwd[4096];
    if (!getcwd(cwd, sizeof cwd))
        return false;
    // The umask cannot be read without setting it, so it is set to 0 and restored at once.
    const mode_t mask = umask(0);
    umask(mask);
    // The request is a run of NUL-terminated fields: cwd, umask in octal, path, argument count,
    // arguments, environment count, entries. With umask 022 and argv {"gdalinfo","x.tif"}, the
    // fields after cwd are 22, the path, 2, gdalinfo and x.tif.
    std::string request = std::string(cwd) + '\0';
    char octal[16];
    std::snprintf(octal, sizeof octal, "%o", unsigned(mask));
    request += std::string(octal) + '\0' + path + '\0' + std::to_string(argv.size()) + '\0';
    for (const auto& a : argv)
        request += a + '\0';
    size_t envc = 0;
    for (char** e = environ; *e; ++e)
        ++envc;
    request += std::to_string(envc) + '\0';
    for (char** e = environ; *e; ++e)
        request += std::string(*e) + '\0';

    // Only the first byte goes with sendmsg, because SCM_RIGHTS descriptors must travel with at
    // least one byte of ordinary data.
    iovec first{request.data(), 1};
    // Aligned for cmsghdr and sized for exactly the two descriptors, so the CMSG macros find a
    // valid header.
    alignas(cmsghdr) char control[CMSG_SPACE(2 * sizeof(int))] = {};
    msghdr msg{};
    msg.msg_iov = &first;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(2 * sizeof(int));
    const int fds[2] = {outFd, errFd};
    std::memcpy(CMSG_DATA(c), fds, sizeof fds);
    if (::sendmsg(server, &msg, MSG_NOSIGNAL) != 1)
        return false;
    // Shutting down the writing side gives the server end of file as the end of the request, while
    // the socket stays open for reading the reply.
    return sendAll(server, request.data() + 1, request.size() - 1) && ::shutdown(server, SHUT_WR) == 0;
}

bool servedByGdalServer(const std::string& path)
{
    // When there is no slash, rfind gives npos and npos + 1 wraps to 0, so the whole path is the
    // name.
    const std::string name = path.substr(path.rfind('/') + 1);
    return kServerScript && (name == "gdalinfo" || name == "gdal_translate");
}

} // namespace

RunResult runProgram(const std::string& path, const std::vector<std::string>& argv)
{
    int outPipe[2], errPipe[2];
    // O_CLOEXEC keeps the pipes out of other children. dup2 onto 1 and 2 clears the flag on those
    // copies, so the program still inherits them.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    RunResult r{0, {}, {}};
    // GDAL's programs cost more to start than most of the tests' readings; the server runs
    // them as they would run (see gdal_server.py).
    if (servedByGdalServer(path)) {
        const int server = gdalServer();
        if (server >= 0 && sendToGdalServer(server, path, argv, outPipe[1], errPipe[1])) {
            // The parent's writing ends must be closed before draining, or the pipes never reach
            // end of file; the server holds its own copies.
            close(outPipe[1]);
            close(errPipe[1]);
            drain(outPipe[0], errPipe[0], r);
            std::string reply;
            char buf[64];
            // The reply is the exit status as text, read until the server closes its end; a reply
            // of "3" gives status 3.
            for (ssize_t n; (n = read(server, buf, sizeof buf)) != 0;)
                if (n > 0)
                    reply.append(buf, size_t(n));
                else if (errno != EINTR)
                    break;
            close(server);
            if (reply.empty()) {
                r.status = -1;
                r.err += "kit: the GDAL server ended without an exit status\n";
            } else {
                r.status = std::atoi(reply.c_str());
            }
            return r;
        }
        // The run falls through to a local fork when there is no server or the request could not
        // be sent.
        if (server >= 0)
            close(server);
    }
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        execArgv(path, argv);
    }
    close(outPipe[1]);
    close(errPipe[1]);
    drain(outPipe[0], errPipe[0], r);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // A normal exit gives its 0..255 code; death by a signal gives -1.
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
        // In the child, standard input and error go to /dev/null, and standard output goes to the
        // truncated file, or to /dev/null when none is named.
        int devnull = open("/dev/null", O_RDWR);
        int out = outputFile.empty() ? devnull
                                     : open(outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(devnull, 0);
        dup2(out, 1);
        dup2(devnull, 2);
        execArgv(path, argv);
    }
}

BackgroundProgram::~BackgroundProgram()
{
    // signal is false once the child has been reaped, so wait runs only for a child that was still
    // running and has just been sent SIGKILL.
    if (signal(SIGKILL))
        wait();
}

bool BackgroundProgram::running()
{
    if (ended_)
        return false;
    int status = 0;
    // WNOHANG returns 0 while the child runs. When it returns the pid, the status is cached,
    // because the child cannot be waited for again.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        ended_ = true;
        status_ = status;
    }
    return !ended_;
}

bool BackgroundProgram::signal(int sig)
{
    return running() && ::kill(pid_, sig) == 0;
}

int BackgroundProgram::wait()
{
    // The cached status is returned at once when running or an earlier wait already reaped the
    // child; EINTR only repeats the wait.
    while (!ended_) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, 0);
        if (r == pid_) {
            ended_ = true;
            status_ = status;
        } else if (r < 0 && errno != EINTR) {
            throw std::runtime_error("waitpid failed");
        }
    }
    return status_;
}

int BackgroundProgram::exitStatusWithin(int seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    // Polls every 10 ms. On timeout it returns -1 and leaves the child for the destructor to kill.
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (running())
        return -1;
    const int status = wait();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace kit

namespace kit {

std::vector<std::string> straceArgv(const std::vector<std::string>& options)
{
    const char* asan = std::getenv("ASAN_OPTIONS");
    std::vector<std::string> argv = {
        "strace", "-E", std::string("ASAN_OPTIONS=") + (asan && *asan ? std::string(asan) + ":" : "") + "detect_leaks=0"};
    argv.insert(argv.end(), options.begin(), options.end());
    return argv;
}

std::vector<std::string> stderrWrites(const std::string& path, const std::vector<std::string>& argv,
                                      const std::string& scratch)
{
    std::vector<std::string> writes;
    const std::string strace = findOnPath("strace");
    if (strace.empty())
        return writes;
    const std::string log = scratch + "/strace.log";
    // -f follows children, -qq silences strace's own attach and exit messages, and -s 4096 keeps
    // strings up to 4096 bytes whole in the log.
    std::vector<std::string> traced = straceArgv({"-f", "-qq", "-s", "4096", "-e", "trace=write", "-o", log, path});
    // argv[0] is dropped because path takes its place after strace's options; argv must hold at
    // least argv[0].
    traced.insert(traced.end(), argv.begin() + 1, argv.end());
    runProgram(strace, traced);
    for (const auto& line : readLines(log)) {
        // A log line reads like write(2, "text\n", 5) = 5, perhaps after a pid. begin skips the 10
        // characters of the opening write(2, " and end is the last quote-comma-space before the
        // count.
        const size_t at = line.find("write(2, \"");
        if (at == std::string::npos)
            continue;
        const size_t begin = at + 10, end = line.rfind("\", ");
        if (end != std::string::npos && end > begin)
            writes.push_back(line.substr(begin, end - begin));
    }
    return writes;
}

} // namespace kit

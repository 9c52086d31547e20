#include "programs.h"

#include "files.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <link.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <sys/wait.h>
#include <unistd.h>

namespace kit {

namespace {

// In a forked child: becomes the program, or ends with the shell's "cannot execute" status.
[[noreturn]] void execArgv(const std::string& path, const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(path.c_str(), args.data());
    _exit(127);
}

} // namespace

std::string findOnPath(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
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
            const size_t slash = name.rfind('/');
            if (name.compare(slash == std::string::npos ? 0 : slash + 1, s->prefix.size(), s->prefix) != 0)
                return 0;
            s->found = name;
            return 1;
        },
        &search);
    return search.found;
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
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        close(outPipe[0]);
        close(outPipe[1]);
        close(errPipe[0]);
        close(errPipe[1]);
        execArgv(path, argv);
    }
    close(outPipe[1]);
    close(errPipe[1]);

    RunResult r{0, {}, {}};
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
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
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
    if (signal(SIGKILL))
        wait();
}

bool BackgroundProgram::running()
{
    if (ended_)
        return false;
    int status = 0;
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
    std::vector<std::string> traced = straceArgv({"-f", "-qq", "-s", "4096", "-e", "trace=write", "-o", log, path});
    traced.insert(traced.end(), argv.begin() + 1, argv.end());
    runProgram(strace, traced);
    for (const auto& line : readLines(log)) {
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

#include "messages.h"

#include "fd_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

void say(const std::string& line)
{
    std::fputs(line.c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::string quoted(const std::string& s)
{
    return "\"" + s + "\"";
}

std::string systemReason(const std::string& otherwise)
{
    return errno ? std::strerror(errno) : otherwise;
}

void report(const GridOutcome& o)
{
    say(o.message);
    std::string reason = o.reason;
    if (reason.empty()) {
        reason = o.message;
        if (!reason.empty() && reason.back() == '.')
            reason.pop_back();
    }
    writeLine(STDERR_FILENO, "gridload: " + o.subject + ": " + reason);
}

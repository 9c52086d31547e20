#include "messages.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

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
    std::fprintf(stderr, "gridload: %s: %s\n", o.subject.c_str(), reason.c_str());
}

/*
 * Prints gridload's failures: the message goes to standard output through say, flushed at once,
 * and standard error gets a line carrying the refusal's code and short name. The table of kinds is
 * built once, on first use, from the GRIDLOAD_REFUSALS list.
 */
#include "messages.h"

#include "console.h"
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

const std::vector<RefusalKind>& refusalKinds()
{
    static const std::vector<RefusalKind> all = {
#define GRIDLOAD_REFUSAL_ROW(name, code, shortName, refused) {code, shortName, refused},
        GRIDLOAD_REFUSALS(GRIDLOAD_REFUSAL_ROW)
#undef GRIDLOAD_REFUSAL_ROW
    };
    return all;
}

void report(const GridOutcome& o)
{
    say(o.message);
    std::string reason = o.reason;
    if (reason.empty()) {
        reason = o.message;
        // With no reason given, a message such as "Invalid metadata: x." gives the reason "Invalid
        // metadata: x", without its full stop.
        if (!reason.empty() && reason.back() == '.')
            reason.pop_back();
    }
    if (o.inPlace) {
        writeLine(STDERR_FILENO, "gridload: " + o.subject + ": " + reason);
        return;
    }
    const char* name = "";
    // A kind that is not in the table leaves the short name empty.
    for (const RefusalKind& k : refusalKinds())
        if (k.code == o.kind)
            name = k.shortName;
    writeLine(STDERR_FILENO, refusalLine("gridload", o.subject, o.kind, name, reason));
}

#include "messages.h"

#include <cstdio>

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

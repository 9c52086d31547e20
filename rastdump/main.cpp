/*
 * Passes the command line, program name first, to rastdumpMain and returns its status.
 */
#include "rastdump.h"

int main(int argc, char* argv[])
{
    return rastdumpMain(std::vector<std::string>(argv, argv + argc));
}

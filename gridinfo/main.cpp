/*
 * Hands the whole argument vector, invocation name first, to gridinfoMain.
 */
#include "gridinfo.h"

int main(int argc, char* argv[])
{
    return gridinfoMain(std::vector<std::string>(argv, argv + argc));
}

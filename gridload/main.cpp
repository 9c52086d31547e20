/*
 * Hands the command line, program name first, to gridloadMain as strings.
 */
#include "gridload.h"

int main(int argc, char** argv)
{
    return gridloadMain(std::vector<std::string>(argv, argv + argc));
}

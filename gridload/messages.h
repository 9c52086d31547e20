#pragma once

#include <string>

/// Prints one line of gridload's on standard output and flushes it at once.
void say(const std::string& line);

/// `s` between double quotes, as the messages name files.
std::string quoted(const std::string& s);

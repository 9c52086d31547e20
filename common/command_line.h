#pragma once

#include <string>
#include <vector>

/// One option a program takes: its long name (without "--"), its one-letter name (0 for none),
/// the value parseCommandLine() reports it by, and whether it takes an argument (--vrt FILE or
/// --vrt=FILE).
struct OptionDef {
    const char* name;
    char letter;
    int id;
    bool takesArgument = false;
};

/// A command line as the system's tools read it: options wherever they stand, `--` ending them,
/// long names abbreviated where unambiguous; everything else, in order, is a name.
struct CommandLine {
    std::vector<int> options;          ///< ids of the options given, in order
    std::vector<std::string> arguments;   ///< the argument of each, "" for an option without
    std::vector<std::string> names;
    std::string error;                 ///< the first unknown or malformed option, named; "" if none

    bool has(int id) const;
    /// The argument of the last option `id` given, "" when it was not.
    std::string argument(int id) const;
};

/// Parses an argument vector whose first element is the invocation name.
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::vector<OptionDef>& defs);

#pragma once

#include <string>
#include <vector>

/// One option a program takes: its long name (without "--"), its one-letter name (0 for none)
/// and the value parseCommandLine() reports it by.
struct OptionDef {
    const char* name;
    char letter;
    int id;
    /// Takes a value: `--name=VALUE` or `--name VALUE`.
    bool takesValue = false;
};

/// A command line as the system's tools read it: options wherever they stand, `--` ending them,
/// long names abbreviated where unambiguous; everything else, in order, is a name.
struct CommandLine {
    std::vector<int> options;          ///< ids of the options given, in order
    std::vector<std::string> values;   ///< the value of each option given ("" for none)
    std::vector<std::string> names;
    std::string error;                 ///< the first unknown or malformed option, named; "" if none

    bool has(int id) const;
    /// The value of the last option `id` given, or "" when there is none.
    std::string value(int id) const;
};

/// Parses an argument vector whose first element is the invocation name.
CommandLine parseCommandLine(const std::vector<std::string>& args, const std::vector<OptionDef>& defs);

#include "command_line.h"

#include <getopt.h>

#include <algorithm>

bool CommandLine::has(int id) const
{
    return std::find(options.begin(), options.end(), id) != options.end();
}

std::string CommandLine::value(int id) const
{
    for (size_t i = options.size(); i-- > 0;)
        if (options[i] == id)
            return values[i];
    return "";
}

CommandLine parseCommandLine(const std::vector<std::string>& args, const std::vector<OptionDef>& defs)
{
    // getopt_long permutes the vector it is given and keeps its state in globals: it works on a
    // copy, and starts afresh for every call (optind 0).
    std::vector<std::string> copy = args.empty() ? std::vector<std::string>{""} : args;
    std::vector<char*> argv;
    for (auto& a : copy)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    std::string letters = ":";   // no messages of getopt's own; ':' reports a missing value
    std::vector<option> longOptions;
    for (const auto& s : defs) {
        longOptions.push_back({s.name, s.takesValue ? required_argument : no_argument, nullptr, s.id});
        if (s.letter)
            letters += std::string(1, s.letter) + (s.takesValue ? ":" : "");
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    CommandLine c;
    optind = 0;
    opterr = 0;
    const int argc = static_cast<int>(argv.size()) - 1;
    for (int got; (got = getopt_long(argc, argv.data(), letters.c_str(), longOptions.data(), nullptr)) != -1;) {
        const auto def = std::find_if(defs.begin(), defs.end(),
                                      [got](const OptionDef& s) { return got == s.id || (s.letter && got == s.letter); });
        if (got != '?' && got != ':' && def != defs.end()) {
            c.options.push_back(def->id);
            c.values.push_back(def->takesValue && optarg ? optarg : "");
            continue;
        }
        if (c.error.empty()) {
            // A letter names itself; a long option (unknown, given a value, or without the one
            // it takes) is the argument.
            const bool letter = optopt > 0 && optopt < 256;
            const std::string text = letter ? std::string("-") + char(optopt) : argv[optind - 1];
            c.error = got == ':' ? "option '" + text + "' needs a value" : "unrecognised option '" + text + "'";
        }
    }
    for (int i = optind; i < argc; ++i)
        c.names.emplace_back(argv[static_cast<size_t>(i)]);
    return c;
}

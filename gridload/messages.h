#pragma once

#include <string>
#include <utility>

/// Why a step of gridload failed: its line on standard output, as gridload's messages read,
/// and the file it concerns (the output when empty); no message when the step succeeded.
struct GridOutcome {
    std::string message;
    std::string subject;

    bool failed() const { return !message.empty(); }
};

inline GridOutcome fail(std::string message, std::string subject = "")
{
    return GridOutcome{std::move(message), std::move(subject)};
}

/// Prints one line of gridload's on standard output and flushes it at once.
void say(const std::string& line);

/// `s` between double quotes, as the messages name files.
std::string quoted(const std::string& s);

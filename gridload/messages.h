#pragma once

#include <string>
#include <utility>

/// Why a step of gridload failed: its line on standard output, as gridload's messages read,
/// the file it concerns (the output when empty) and the reason for standard error (the
/// message's own words when empty); no message when the step succeeded.
struct GridOutcome {
    std::string message;
    std::string subject;
    std::string reason;
    /// The grid is in place all the same: only its sync to the disk afterwards failed.
    bool inPlace = false;

    bool failed() const { return !message.empty(); }
};

inline GridOutcome fail(std::string message, std::string subject = "", std::string reason = "")
{
    return GridOutcome{std::move(message), std::move(subject), std::move(reason), false};
}

/// The system's reason for the last failed call (errno), or `otherwise` when there is none.
std::string systemReason(const std::string& otherwise);

/// Prints the failure: its message on standard output, and on standard error the line
/// "gridload: SUBJECT: REASON".
void report(const GridOutcome& o);

/// Prints one line of gridload's on standard output and flushes it at once.
void say(const std::string& line);

/// `s` between double quotes, as the messages name files.
std::string quoted(const std::string& s);

#pragma once

#include <string>
#include <utility>
#include <vector>

/// gridload's kinds of refusal, each with its code, its short name (which the line on standard
/// error carries beside the code, for a batch's log to be sorted by: keep both stable) and what
/// it refuses as the manual page lists it: the one list that the enum, the table and the
/// documentation check come from. Every one ends the program with exit status -1.
#define GRIDLOAD_REFUSALS(X)                                                                              \
    X(GL_SIDECAR, 1, "sidecar", "no sidecar beside the raw file, or one without a grid name")             \
    X(GL_METADATA, 2, "metadata", "a sidecar cut short, or with values that no grid can hold")            \
    X(GL_MISMATCH, 3, "mismatch", "a raw file that is not the raster its sidecar describes")              \
    X(GL_RAW, 4, "raw", "a raw file that cannot be opened or read, or a pipe whose writer did not come")  \
    X(GL_OUTPUT, 5, "output", "a grid file that cannot be created or moved into place at the name given") \
    X(GL_MEMORY, 6, "memory", "a buffer that cannot be allocated")                                        \
    X(GL_DISK, 7, "disk", "no room on disk for the grid file")                                            \
    X(GL_DEFINITION, 8, "definition", "a grid or field that HDF-EOS2 refuses to define")                  \
    X(GL_WRITE, 9, "write", "a field that cannot be written, or a grid file that does not read back as written")

enum GridloadRefusal {
#define GRIDLOAD_REFUSAL_ENUM(name, code, shortName, refused) name = code,
    GRIDLOAD_REFUSALS(GRIDLOAD_REFUSAL_ENUM)
#undef GRIDLOAD_REFUSAL_ENUM
};

/// One kind of refusal as the documentation lists it.
struct RefusalKind {
    int code;
    const char* shortName;   ///< as the line on standard error names it: "refused [2 metadata]"
    const char* refused;     ///< what it refuses
};

/// Every kind of refusal, in the order of the list above.
const std::vector<RefusalKind>& refusalKinds();

/// Why a step of gridload failed: its kind, its line on standard output, as gridload's messages
/// read, the file it concerns (the output when empty) and the reason for standard error (the
/// message's own words when empty); no message when the step succeeded.
struct GridOutcome {
    int kind = 0;
    std::string message;
    std::string subject;
    std::string reason;
    /// The grid is in place all the same: only its sync to the disk afterwards failed.
    bool inPlace = false;

    bool failed() const { return !message.empty(); }
};

inline GridOutcome fail(GridloadRefusal kind, std::string message, std::string subject = "", std::string reason = "")
{
    return GridOutcome{kind, std::move(message), std::move(subject), std::move(reason), false};
}

/// The system's reason for the last failed call (errno), or `otherwise` when there is none.
std::string systemReason(const std::string& otherwise);

/// Prints the failure: its message on standard output, and on standard error the line
/// "gridload: SUBJECT: refused [CODE NAME]: REASON" ("gridload: SUBJECT: REASON" for a grid in
/// place all the same).
void report(const GridOutcome& o);

/// Prints one line of gridload's on standard output and flushes it at once.
void say(const std::string& line);

/// `s` between double quotes, as the messages name files.
std::string quoted(const std::string& s);

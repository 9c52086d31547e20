#pragma once

#include "outcome.h"
#include "pipe_handoff.h"
#include "result_codes.h"

#include <string>
#include <vector>

/// How a conversion writes its outputs.
struct ConversionOptions {
    bool toBSQ = false;          ///< band-sequential whatever the TIFF's organisation
    bool outerCorners = false;   ///< the box holds the raster's outer edges
    bool durable = false;        ///< both files reach the disk before they are moved into place
    /// Into a pipe: how long to wait for its reader (pipe_handoff).
    int pipeWaitSeconds = pipe_handoff::DEFAULT_WAIT_SECONDS;
    /// Tells on standard error as the run goes: the transfer's progress where standard error
    /// is a terminal, and a wait at a named pipe that goes on. The program's, unless -q.
    bool live = false;
};

/// A command line of rastdump, parsed.
struct RastdumpArgs {
    bool usage = true;   ///< the arguments are wrong: print the usage text
    std::string gtifname;
    std::string binname;
    std::vector<std::string> names;   ///< every name given, options left out
    ConversionOptions options;
    bool help = false;      ///< --help or -h: the options, as a success
    bool version = false;   ///< --version or -V: program and library versions
    bool quiet = false;     ///< -q or --quiet: nothing on standard error but the refusal
    std::string error;      ///< an unknown option, named
};

/// Parses an argument vector whose first element is the invocation name.
RastdumpArgs parseArgs(const std::vector<std::string>& args);

/// One whole run of rastdump on an argument vector; returns the exit status (0, -1, or
/// UNSYNCED_STATUS).
int rastdumpMain(const std::vector<std::string>& args);

struct CopyControl;

/// rastdump() with its reason and notes (things worth telling that did not stop it); a test
/// may forbid the copy of stored bytes and learn which path the conversion took.
struct Conversion {
    Outcome outcome;
    std::vector<std::string> notes;
};
Conversion convert(const std::string& filename, const std::string& binname, const ConversionOptions& options,
                   CopyControl* control = nullptr);
inline Conversion convert(const std::string& filename, const std::string& binname, bool toBSQ,
                          CopyControl* control = nullptr)
{
    return convert(filename, binname, ConversionOptions{toBSQ, false}, control);
}

/// Converts the GeoTIFF `filename` into the raw raster `binname` and its sidecar
/// `binname` + ".met", band-sequential when `toBSQ`. Returns a RastdumpResult code;
/// on any non-zero code no file is created and files of those names stay as they were.
int rastdump(std::string filename, std::string binname, bool toBSQ);

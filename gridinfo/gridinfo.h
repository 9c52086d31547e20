#pragma once

#include <string>
#include <vector>

/// What gridinfo is asked to do with one grid.
struct GridInfoRequest {
    std::string path;      ///< the HDF-EOS2 file
    std::string grid;      ///< the grid, "" for the file's only one
    std::string vrt;       ///< where to write the VRT, "" for none
    std::string corners;   ///< the corner convention to read the grid by, "" for the one it records
    bool layer = false;    ///< print the MapServer layer instead of the description
    bool wkt = false;      ///< add the coordinate system as WKT to the description
};

/// gridinfo's kinds of refusal, each with its code, its short name (which the line on standard
/// error carries beside the code: keep both stable) and what it refuses as the manual page
/// lists it: the one list that the enum, the table and the documentation check come from.
#define GRIDINFO_REFUSALS(X)                                                                            \
    X(GI_GRID, 1, "grid", "a file that cannot be read, or holds no grid that these programs make")       \
    X(GI_OUTPUT, 2, "output", "a VRT that cannot be written, or that a mapfile cannot name")           \
    X(GI_PROJ, 3, "proj", "PROJ that cannot be loaded, or cannot compute what the output needs")

enum GridInfoRefusal {
#define GRIDINFO_REFUSAL_ENUM(name, code, shortName, refused) name = code,
    GRIDINFO_REFUSALS(GRIDINFO_REFUSAL_ENUM)
#undef GRIDINFO_REFUSAL_ENUM
};

/// One kind of refusal as the documentation lists it.
struct GridInfoRefusalKind {
    int code;
    const char* shortName;
    const char* refused;
};

/// Every kind of refusal, in the order of the list above.
const std::vector<GridInfoRefusalKind>& gridInfoRefusals();

/// What came of it: the text for standard output, notes worth telling, and the reason it
/// failed about `subject` ("" when it did not), of the kind `kind`.
struct GridInfoResult {
    std::string text;
    std::vector<std::string> notes;
    std::string failure;
    std::string subject;
    int kind = 0;

    bool failed() const { return !failure.empty(); }
};

/// Describes the grid, writes its VRT and makes its layer, as `request` asks.
GridInfoResult gridInfo(const GridInfoRequest& request);

/// A command line of gridinfo, parsed.
struct GridInfoArgs {
    bool usage = true;      ///< the arguments are wrong: print the usage text
    bool help = false;
    bool version = false;
    /// -q or --quiet: nothing but a refusal and the layer asked for; no description, no notes.
    bool quiet = false;
    std::string error;      ///< what is wrong with them, named
    GridInfoRequest request;
};

/// Parses an argument vector whose first element is the invocation name.
GridInfoArgs parseGridInfoArgs(const std::vector<std::string>& args);

/// One whole run of gridinfo on an argument vector; returns the exit status (0 or -1).
int gridinfoMain(const std::vector<std::string>& args);

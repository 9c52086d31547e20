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

/// What came of it: the text for standard output, notes worth telling, and the reason it
/// failed about `subject` ("" when it did not).
struct GridInfoResult {
    std::string text;
    std::vector<std::string> notes;
    std::string failure;
    std::string subject;

    bool failed() const { return !failure.empty(); }
};

/// Describes the grid, writes its VRT and makes its layer, as `request` asks.
GridInfoResult gridInfo(const GridInfoRequest& request);

/// A command line of gridinfo, parsed.
struct GridInfoArgs {
    bool usage = true;      ///< the arguments are wrong: print the usage text
    bool help = false;
    bool version = false;
    std::string error;      ///< what is wrong with them, named
    GridInfoRequest request;
};

/// Parses an argument vector whose first element is the invocation name.
GridInfoArgs parseGridInfoArgs(const std::vector<std::string>& args);

/// One whole run of gridinfo on an argument vector; returns the exit status (0 or -1).
int gridinfoMain(const std::vector<std::string>& args);

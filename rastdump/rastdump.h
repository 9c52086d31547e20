#pragma once

#include <string>
#include <vector>

/// Result codes of rastdump(); every non-zero code ends the program with exit status -1.
enum RastdumpResult {
    RD_OK = 0,
    RD_OPEN_FAILED = 1,         ///< not a TIFF that can be opened
    RD_BAD_SIGNED_DEPTH = 2,    ///< signed samples of other than 8, 16, 32, 64 bits
    RD_BAD_FLOAT_DEPTH = 3,     ///< floating-point samples of other than 32, 64 bits
    RD_NO_DEFINITION = 5,       ///< GeoTIFF keys missing or unreadable
    RD_NOT_WGS84 = 6,           ///< geographic coordinate system other than WGS 84
    RD_TRANSFORM_FAILED = 7,    ///< a corner could not be transformed to model coordinates
    RD_BAD_UNSIGNED_DEPTH = 8,  ///< unsigned samples of other than 8, 16, 32, 64 bits
    RD_BAD_LAYOUT = 9,          ///< planar configuration or scanline layout not a dense array,
                                ///< or a tile far wider than the image
    RD_BAD_SIZE = 10,           ///< width or height missing, zero or beyond the int range
    RD_BAD_PROJECTION = 11,     ///< projected, but not a WGS 84 UTM zone
    RD_READ_FAILED = 12,        ///< a scanline or tile could not be read or decoded
    RD_WRITE_FAILED = 13,       ///< the raw file or sidecar could not be written completely
    RD_NO_MEMORY = 14,          ///< a buffer could not be allocated
    RD_ROTATED = 15,            ///< rotated or sheared georeferencing, which no grid can hold
    RD_COMPLEX_SAMPLES = 16,    ///< complex samples (SampleFormat 5 or 6)
    RD_BAD_MODEL = 17,          ///< a model type other than geographic or projected (geocentric)
    RD_DEGENERATE = 18,         ///< one row or one column, or pixels of no size: no grid extent
    RD_BAD_NAME = 19,           ///< the file name gives a grid name HDF-EOS cannot hold
    RD_BAD_UNIT = 20,           ///< projected units other than metres, or unknown angular units
    RD_AMBIGUOUS_SCALE = 21,    ///< a negative ScaleY, which readers take either way
    RD_CONFLICTING_GEOREF = 22, ///< georeferencing tags that place the raster in different places
    RD_COLOUR = 23,             ///< colour stored in a form no reader delivers as stored (YCbCr
                                ///< without JPEG compression)
};

/// A command line of rastdump, parsed.
struct RastdumpArgs {
    bool usage = true;   ///< the arguments are wrong: print the usage text
    std::string gtifname;
    std::string binname;
    bool toBSQ = false;
    bool help = false;      ///< --help alone: the usage text, as a success
    bool version = false;   ///< --version alone: program and library versions
};

/// Parses an argument vector whose first element is the invocation name.
RastdumpArgs parseArgs(const std::vector<std::string>& args);

/// One whole run of rastdump on an argument vector; returns the exit status (0 or -1).
int rastdumpMain(const std::vector<std::string>& args);

/// Converts the GeoTIFF `filename` into the raw raster `binname` and its sidecar
/// `binname` + ".met", band-sequential when `toBSQ`. Returns a RastdumpResult code;
/// on any non-zero code no file is created and files of those names stay as they were.
int rastdump(std::string filename, std::string binname, bool toBSQ);

#pragma once

#include <array>
#include <string>
#include <vector>

class CFGReader;

/// Number of GCTP projection parameters.
const int NPROJPARAM = 16;

/// Corner coordinates: x of the left and right edge, y of the upper and lower edge.
typedef struct _bbox_ {
    double left;
    double up;
    double right;
    double bottom;
} BBox;

/// The box, also given as its two corner points for interfaces that take points.
struct UBBox {
    BBox values;

    /// (left, up)
    std::array<double, 2> upperLeft() const { return {values.left, values.up}; }
    /// (right, bottom)
    std::array<double, 2> lowerRight() const { return {values.right, values.bottom}; }
};

/// Description of one grid, handed from one program to the other as a `.met` sidecar.
/// sidecarKeys() says which member is which key.
class Metadata {
public:
    Metadata() = default;
    /// Reads filename + ".met"; leaves a default record (empty gridName) when it cannot.
    explicit Metadata(std::string filename);
    /// The record the lines of a sidecar give.
    explicit Metadata(const CFGReader& cfg);

    /// Writes RemoveFileExt(filename) + ".met"; false when it could not be written completely.
    bool write(std::string filename);
    /// Writes the sidecar to exactly `path`, created or truncated; false when it could not be
    /// written completely.
    bool writeTo(const std::string& path) const;
    /// Writes the sidecar to the open descriptor `fd` and leaves it open; false on a failed
    /// write (the caller's close may still report one).
    bool writeTo(int fd) const;
    /// Bytes per sample of dataType, -1 for a code that is no known HDF number type.
    int byteSize() const;

    int width = 0;
    int height = 0;
    int band = 0;
    int dimOrder = 0;
    int dataType = 0;
    int projCode = 0;
    int zoneCode = 0;
    int sphereCode = 0;
    int originCode = 0;
    int pixRegCode = 0;
    double projParam[NPROJPARAM] = {};
    UBBox bbox = {};
    std::string gridName;
    /// How the box places the raster (CORNERS_FIRST_LAST or CORNERS_OUTER_EDGES); a sidecar
    /// without the line holds the default, CORNERS_FIRST_LAST.
    bool hasCorners = false;
    std::string corners;
    /// The coordinate system's name where the GCTP codes cannot say it ("EPSG:5070": NAD83 and
    /// ETRS89 have the same spheroid code); written as an optional line when there is one.
    bool hasCrs = false;
    std::string crs;
    /// The value that marks samples without data (the GeoTIFF's nodata), when there is one;
    /// written as an optional last line.
    bool hasFillValue = false;
    double fillValue = 0.0;
    /// The checksum of the pair (see PairChecksum), when there is one; written as the optional
    /// last line.
    bool hasChecksum = false;
    std::string checksum;
};

/// The box holds the upper-left corners of the raster's first and last pixels: the default.
const char* const CORNERS_FIRST_LAST = "first-last-pixel";
/// The box holds the raster's outer edges, as GDAL and HDF-EOS2's pixel functions read a grid.
const char* const CORNERS_OUTER_EDGES = "outer-edges";

/// The corner convention `m` records: its corners line, or the default where it has none.
std::string cornersOf(const Metadata& m);

/// What a sidecar key holds, and so how its text is read and written.
enum class SidecarKind {
    Int,        ///< an int: atoi's rules in, decimal out
    Real,       ///< a double: atof's rules in, formatReal out
    Text,       ///< a string, as the reader trims it
    ProjParams, ///< the NPROJPARAM doubles of projParam, one line each: projParam[0]=...
};

/// Where a key's value lives in a record: the one pointer its kind uses (`reals` for Real and
/// ProjParams, giving the double or the first of NPROJPARAM). It converts from each, so that
/// a row of the table names the member itself.
struct SidecarField {
    SidecarField(int Metadata::*m) : integer(m) {}
    SidecarField(std::string Metadata::*m) : text(m) {}
    SidecarField(double* (*m)(Metadata&)) : reals(m) {}

    int Metadata::*integer = nullptr;
    std::string Metadata::*text = nullptr;
    double* (*reals)(Metadata&) = nullptr;
};

/// One row of the sidecar's table of keys.
struct SidecarKey {
    /// As in the file; for ProjParams the stem of name[0] ... name[NPROJPARAM - 1].
    const char* name;
    SidecarKind kind;
    /// Written on every sidecar; an optional key only when `present` is set in the record.
    bool required;
    SidecarField field;
    /// For an optional key: whether the record holds a value (set when a line gives one).
    bool Metadata::*present = nullptr;
};

/// The sidecar's keys in the order they are written: reading, writing and comparing records
/// all go by this table. A key absent from a sidecar (or empty there) keeps its default;
/// unknown keys are ignored.
const std::vector<SidecarKey>& sidecarKeys();

/// The text of the sidecar of `m`, one line for each of its keys.
std::string sidecarText(const Metadata& m);

/// The names of the lines `key` stands for: its name, or name[0] ... name[NPROJPARAM - 1].
std::vector<std::string> lineNames(const SidecarKey& key);

/// The names of the lines the sidecar of `m` holds, in their order (an optional key's only
/// when `m` has a value for it).
std::vector<std::string> sidecarLines(const Metadata& m);

/// True when `a` and `b` hold the same value for every key of the sidecar, reals the same
/// double (any NaN the same, -0 not 0); an optional key's value counts only where present.
bool sameRecord(const Metadata& a, const Metadata& b);

/// A real as printf's %g writes it in the classic locale (six significant digits) where that
/// reads back as the same double, otherwise with the fewest more digits that do (at most 17);
/// "nan" for any NaN.
std::string formatReal(double v);

/// True when a sample of HDF number type `dataType` can hold `v` exactly (NaN and infinities
/// only in floating point).
bool fitsNumberType(double v, int dataType);

/// The name of the first line of a required key that `cfg` lacks or leaves empty (where the
/// reader keeps the default), or "" when it has them all.
std::string firstMissingLine(const CFGReader& cfg);

/// Longest grid name HDF-EOS2 takes (it overruns its own buffers on much longer ones).
const size_t MAX_GRID_NAME = 64;

/// Why `name` cannot name a grid and its field through the sidecar into an HDF-EOS file
/// ("is empty", "is longer than 64 characters", "contains ','"), or "" when it can.
std::string gridNameProblem(const std::string& name);

/*
 * Runs the gridinfo command: it parses the arguments, reads one stored grid or a directory holding
 * a split set of grids, and works out how the grid is to be read. It then writes VRTs, prints a
 * MapServer layer or prints a description. gridinfoMain hands the parsed request to gridInfo,
 * which passes directories to setInfo. Every step returns a reason that becomes a GridInfoResult
 * with a kind and a subject, and gridinfoMain turns that into a refusal line and status -1. The
 * VRT is always written before the layer is made, because the layer names the VRT by the absolute
 * path that realpath only finds for an existing file.
 */
#include "gridinfo.h"

#include "command_line.h"
#include "console.h"
#include "fd_io.h"
#include "grid_file.h"
#include "grid_reading.h"
#include "metadata.h"
#include "pending_file.h"
#include "proj_runtime.h"
#include "serving.h"
#include "version_info.h"

#include <mfhdf.h>

#include <cmath>
#include <dirent.h>
#include <fstream>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <unistd.h>

// HDF-EOS2's banner, defined in the library but declared in no header meant for its users.
extern "C" const char* hdfeosg_LibraryVersionString02;

namespace {

// The program's own line, then one line each for HDF4 and HDF-EOS2, joined by line ends with a
// final one.
std::string versionText()
{
    uint32 major = 0, minor = 0, release = 0;
    char banner[81] = "";   // room for the 80 characters HDF4 copies at most
    // The numbers are joined with dots, so 4, 2 and 16 give "4.2.16". When Hgetlibversion does not
    // succeed, the version is "".
    const std::string hdf4Version = Hgetlibversion(&major, &minor, &release, banner) == SUCCEED
        ? std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(release)
        : "";
    return programVersionLine("gridinfo") + "\n" + libraryVersionLine("HDF4", hdf4Version, HEstring(DFE_NONE)) +
           "\n" +
           libraryVersionLine("HDF-EOS2", versionAfter(hdfeosg_LibraryVersionString02, "Version: "),
                              hdfeosg_LibraryVersionString02) +
           "\n";
}

std::string usageText(const std::string& program)
{
    return "Usage: " + program +
           " [--corners CONVENTION] [--vrt FILE [--layer]] [--wkt] [-q] hdf_eos_file [grid_name]\n";
}

std::string helpText(const std::string& program)
{
    return usageText(program) +
           "Describes a grid: size, type, fill value, corner convention, coordinate system (EPSG code, PROJ)\n"
           "and the geotransform a GDAL reader must use.\n"
           "--vrt FILE : writes a GDAL VRT that reads the grid as it is meant; every GDAL-based program reads\n"
           "  the grid exactly through it.\n"
           "--layer : prints a MapServer OUTPUTFORMAT and LAYER that serve the grid through that VRT, instead\n"
           "  of the description.\n"
           "--wkt : adds the coordinate system as WKT (loads PROJ).\n"
           "--corners CONVENTION : reads the corners as first-last-pixel or outer-edges, for a grid made\n"
           "  before grids recorded their convention.\n"
           "-q, --quiet : prints nothing but a refusal and the layer asked for: no description, no notes\n"
           "  (with --vrt, the VRT is written all the same).\n"
           "-h, --help : this text.\n"
           "-V, --version : the versions of gridinfo and of the HDF libraries it reads with.\n"
           "A refusal is one line on standard error, \"gridinfo: FILE: refused [CODE NAME]: REASON\",\n"
           "and exit status 255.\n"
           "Corners: first-last-pixel, rastdump's default, is what the WCS the grids were made for reads;\n"
           "outer-edges (rastdump --outer-corners) is how GDAL, MapServer, QGIS, GeoServer's GDAL plugin\n"
           "and HDF-EOS2's own pixel functions read every grid. The VRT serves either to them.\n"
           "Options may stand anywhere; -- ends them. See the manual page: man gridinfo\n";
}

// The absolute name of an existing file, "" when it has none.
std::string absolute(const std::string& path)
{
    char resolved[PATH_MAX];
    // realpath fails for a path that does not exist and leaves errno set, which the callers turn
    // into the reason with strerror.
    return ::realpath(path.c_str(), resolved) ? resolved : "";
}

// A result whose non-empty failure marks it as failed; its text and notes start empty, so anything
// gathered before is dropped.
GridInfoResult failure(GridInfoRefusal kind, const std::string& subject, const std::string& reason)
{
    GridInfoResult r;
    r.subject = subject;
    r.failure = reason;
    r.kind = kind;
    return r;
}

// Writes `text` at `path`, moved into place whole; the system's reason when it cannot.
std::string writeWhole(const std::string& path, const std::string& text)
{
    PendingFile file(path);
    // errno is cleared so that a step failing without setting it gets the fixed reason instead of
    // a stale system message.
    errno = 0;
    if (!file.create() || !writeAll(file.fd(), reinterpret_cast<const uint8_t*>(text.data()), text.size()) ||
        !file.commit())
        return errno ? std::strerror(errno) : "cannot be written whole";
    return "";
}

// The coverage MapServer serves the grid as, and what a user should know of it.
bool coverageOf(const StoredGrid& g, const GridReading& r, Coverage& c, GridInfoResult& result)
{
    // The note about precision loss is added whether or not the coverage can be made.
    const SampleType* t = sampleTypeOf(g.dataType);
    if (t->loss)
        result.notes.push_back(std::string("MapServer's widest image mode, FLOAT32, loses ") + t->loss + " of " +
                               t->name + " samples");
    // With an EPSG code, MapServer serves the grid in its own system, extent and size, and PROJ is
    // never loaded.
    if (r.epsg) {
        c = nativeCoverage(g, r);
        return true;
    }
    std::string why;
    double lonLat[4];
    // Without a code, PROJ takes the native extent to longitudes and latitudes. On failure the
    // whole result is replaced by a GI_PROJ refusal, which drops the loss note above.
    if (!proj_runtime::lonLatBounds(r.proj, r.extent, lonLat, why)) {
        result = failure(GI_PROJ, g.path, why);
        return false;
    }
    c = lonLatCoverage(g, lonLat);
    result.notes.push_back("no EPSG code names the grid's coordinate system, and MapServer's WCS names a coverage's "
                           "only by one: the layer serves it as a coverage in EPSG:4326, warped on each request");
    return true;
}

// The index of a set of grids: the raster's size and each part's file and place.
struct SetIndex {
    std::string file;
    // height and width are the whole raster in pixels; rows and cols count the parts down and
    // across, as the index's first line "raster H W parts R C" gives them.
    int height = 0, width = 0, rows = 0, cols = 0;
    std::vector<std::pair<std::string, SetPart>> parts;   ///< file name, place
};

// Reads the one index (NAME.parts) in the directory `dir`; the reason it cannot, or "".
std::string readSetIndex(const std::string& dir, SetIndex& index)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return std::strerror(errno);
    std::vector<std::string> found;
    // A name counts only if it is longer than ".parts", so an entry called just ".parts" is
    // ignored.
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name, suffix = ".parts";
        if (name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            found.push_back(name);
    }
    ::closedir(d);
    // Exactly one index is required, so the choice never depends on the order readdir returns.
    if (found.size() != 1)
        return found.empty() ? "a directory without the index (NAME.parts) of a set of grids"
                             : "a directory with more than one index of a set of grids (NAME.parts)";
    index.file = dir + "/" + found[0];
    std::ifstream in(index.file);
    std::string word, partsWord;
    if (!(in >> word >> index.height >> index.width >> partsWord >> index.rows >> index.cols) || word != "raster" ||
        partsWord != "parts")
        return index.file + " is no index of a set of grids";
    int r = 0, c = 0;
    std::string name;
    SetPart p;
    // Each part line is "r c name firstRow firstCol rows cols". r and c are read and dropped;
    // reading stops silently at the first line that does not match.
    while (in >> r >> c >> name >> p.firstRow >> p.firstCol >> p.rows >> p.cols)
        index.parts.push_back({name, p});
    // A 2 x 3 index needs exactly 6 part lines. The emptiness test also refuses an index that
    // declares 0 rows or columns, where 0 parts would otherwise match.
    if (index.parts.size() != size_t(index.rows) * size_t(index.cols) || index.parts.empty())
        return index.file + " lists " + std::to_string(index.parts.size()) + " parts, not " +
               std::to_string(index.rows) + " x " + std::to_string(index.cols);
    return "";
}

std::string withExtension(const std::string& name, const std::string& extension)
{
    // Replaces what follows the last dot, so "a.hdf" gives "a.vrt"; a name without a dot gets the
    // extension appended.
    const size_t dot = name.rfind('.');
    return (dot == std::string::npos ? name : name.substr(0, dot)) + extension;
}

// Describes a set of grids (gridload --split), writes the VRTs of its parts beside them and
// the VRT of the whole, or makes the layer that serves it as one coverage.
GridInfoResult setInfo(const GridInfoRequest& request)
{
    // The directory's absolute path is used, so that the part VRTs and the mosaic name their files
    // absolutely.
    const std::string dir = absolute(request.path);
    if (dir.empty())
        return failure(GI_GRID, request.path, std::strerror(errno));
    SetIndex index;
    if (std::string why = readSetIndex(dir, index); !why.empty())
        return failure(GI_GRID, request.path, why);
    std::vector<StoredGrid> grids;
    std::vector<GridReading> readings;
    // Every part is read and interpreted before anything is written, so a bad part refuses the set
    // with no VRT left behind.
    for (const auto& [name, part] : index.parts) {
        StoredGrid g;
        GridReading r;
        const std::string path = dir + "/" + name;
        if (std::string why = readStoredGrid(path, request.grid, g); !why.empty())
            return failure(GI_GRID, path, why);
        if (std::string why = readingOf(g, request.corners, r); !why.empty())
            return failure(GI_GRID, path, why);
        grids.push_back(g);
        readings.push_back(r);
    }
    // The whole raster is read as one grid of its size with the corners of the first part's
    // upper left and the last part's lower right, which are the raster's own: its geotransform
    // is then the very one of the raster in one grid, not one part's rounded pixel size.
    StoredGrid first = grids.front();
    first.width = index.width;
    first.height = index.height;
    first.lowRight[0] = grids.back().lowRight[0];
    first.lowRight[1] = grids.back().lowRight[1];
    const SetPart& lastPart = index.parts.back().second;
    GridReading whole;
    // The whole raster's lower right was taken from the last part, so that part must actually end
    // at the raster's last row and column.
    if (lastPart.firstRow + lastPart.rows != index.height || lastPart.firstCol + lastPart.cols != index.width)
        return failure(GI_GRID, index.file, "the last part listed does not end at the raster's lower right");
    if (std::string why = readingOf(first, request.corners, whole); !why.empty())
        return failure(GI_GRID, request.path, why);
    std::vector<SetPart> parts;
    for (size_t i = 0; i < grids.size(); ++i) {
        const StoredGrid& g = grids[i];
        const GridReading& r = readings[i];
        SetPart part = index.parts[i].second;
        const std::string path = dir + "/" + index.parts[i].first;
        // Every part must lie where the index puts it, in the whole raster's pixels and system.
        const double* gt = whole.geotransform;
        // Where this part's upper left must fall in the whole raster's system. For example, an
        // origin of 100 with a pixel width of 0.5 and firstCol 200 gives x = 200.
        const double x = gt[0] + part.firstCol * gt[1], y = gt[3] + part.firstRow * gt[5];
        // Origins must agree to a millionth of a pixel. Pixel sizes must differ by so little that
        // the error, summed across the whole raster's width or height, still stays under a
        // millionth of a pixel.
        if (g.width != part.cols || g.height != part.rows || r.epsg != whole.epsg || r.proj != whole.proj ||
            std::fabs(r.geotransform[0] - x) > 1e-6 * std::fabs(gt[1]) ||
            std::fabs(r.geotransform[3] - y) > 1e-6 * std::fabs(gt[5]) ||
            std::fabs(r.geotransform[1] - gt[1]) * index.width > 1e-6 * std::fabs(gt[1]) ||
            std::fabs(r.geotransform[5] - gt[5]) * index.height > 1e-6 * std::fabs(gt[5]) ||
            g.dataType != first.dataType || g.bands != first.bands)
            return failure(GI_GRID, path, "the part does not line up with the rest of the set where " + index.file +
                                     " puts it");
        // The path is set even without --vrt. The part VRTs go beside their grids in the set's
        // directory, so vrtText can name each grid relative to its VRT.
        part.vrtPath = dir + "/" + withExtension(index.parts[i].first, ".vrt");
        if (!request.vrt.empty())
            if (std::string why = writeWhole(part.vrtPath, vrtText(g, r, path, dir)); !why.empty())
                return failure(GI_OUTPUT, part.vrtPath, why);
        parts.push_back(part);
    }
    GridInfoResult result;
    // The mosaic refers to the part VRTs by their absolute paths, so it may be written anywhere.
    if (!request.vrt.empty())
        if (std::string why = writeWhole(request.vrt, mosaicVrtText(first, whole, index.width, index.height, parts));
            !why.empty())
            return failure(GI_OUTPUT, request.vrt, why);
    if (request.layer) {
        // MapServer serves the set as one coverage through the VRT of the whole, which reads
        // only the parts a request covers.
        const std::string vrtPath = absolute(request.vrt);
        // The path goes into the mapfile inside double quotes with nothing escaped, so a quote or
        // a line end in it would break the mapfile.
        if (vrtPath.find_first_of("\"\n") != std::string::npos)
            return failure(GI_OUTPUT, request.vrt, "a mapfile cannot name a file whose name holds a double quote or a line end");
        Coverage c;
        // Any notes are added to result, so they reach standard error beside the layer text.
        if (!coverageOf(first, whole, c, result))
            return result;
        result.text = layerText(first, whole, vrtPath, c);
        return result;
    }
    // The description is the whole raster's reading, with the set's directory, part count and
    // index file ahead of it.
    result.text = "Set: " + dir + ", " + std::to_string(index.parts.size()) + " parts (" + std::to_string(index.rows) +
                  " x " + std::to_string(index.cols) + "), index " + index.file + "\n" + descriptionText(first, whole);
    return result;
}

} // namespace

GridInfoResult gridInfo(const GridInfoRequest& request)
{
    struct stat st;
    // A directory is a set of grids; when stat fails, the path falls through to readStoredGrid,
    // which reports why.
    if (::stat(request.path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return setInfo(request);
    StoredGrid g;
    if (std::string why = readStoredGrid(request.path, request.grid, g); !why.empty())
        return failure(GI_GRID, request.path, why);
    GridReading r;
    if (std::string why = readingOf(g, request.corners, r); !why.empty())
        return failure(GI_GRID, request.path, why);

    GridInfoResult result;
    if (!request.vrt.empty()) {
        // The grid's absolute path and the VRT's absolute directory let vrtText name the grid
        // relatively when both are in the same place.
        const std::string gridPath = absolute(request.path);
        if (gridPath.empty())
            return failure(GI_GRID, request.path, std::strerror(errno));
        // "out/x.vrt" takes "out/" and a bare "x.vrt" takes "."; realpath returns both without a
        // trailing slash.
        const size_t slash = request.vrt.rfind('/');
        const std::string vrtDir = absolute(slash == std::string::npos ? "." : request.vrt.substr(0, slash + 1));
        if (vrtDir.empty())
            return failure(GI_OUTPUT, request.vrt, std::strerror(errno));
        if (std::string why = writeWhole(request.vrt, vrtText(g, r, gridPath, vrtDir)); !why.empty())
            return failure(GI_OUTPUT, request.vrt, why);
    }
    // The layer is returned before the WKT is computed, so --wkt has no effect alongside --layer.
    if (request.layer) {
        const std::string vrtPath = absolute(request.vrt);
        if (vrtPath.find_first_of("\"\n") != std::string::npos)
            return failure(GI_OUTPUT, request.vrt,
                           "a mapfile cannot name a file whose name holds a double quote or a line end");
        Coverage c;
        if (!coverageOf(g, r, c, result))
            return result;
        result.text = layerText(g, r, vrtPath, c);
        return result;
    }
    std::string wkt;
    if (request.wkt) {
        std::string why;
        // An EPSG code is preferred over the PROJ parameters when the grid has one.
        wkt = proj_runtime::wkt(r.epsg ? "EPSG:" + std::to_string(r.epsg) : r.proj, why);
        if (wkt.empty())
            return failure(GI_PROJ, request.path, why);
    }
    result.text = descriptionText(g, r, wkt);
    return result;
}

const std::vector<GridInfoRefusalKind>& gridInfoRefusals()
{
    // Built once from the X-macro list, so the table's codes and names cannot drift from the enum.
    static const std::vector<GridInfoRefusalKind> all = {
#define GRIDINFO_REFUSAL_ROW(name, code, shortName, refused) {code, shortName, refused},
        GRIDINFO_REFUSALS(GRIDINFO_REFUSAL_ROW)
#undef GRIDINFO_REFUSAL_ROW
    };
    return all;
}

GridInfoArgs parseGridInfoArgs(const std::vector<std::string>& args)
{
    // Long-option codes start at 256, above any character, so they never clash with 'q', 'h' and
    // 'V'.
    enum { VRT = 256, LAYER, WKT, CORNERS, QUIET, HELP, VERSION };
    const CommandLine c = parseCommandLine(args, {{"vrt", 0, VRT, true},
                                                  {"layer", 0, LAYER},
                                                  {"wkt", 0, WKT},
                                                  {"corners", 0, CORNERS, true},
                                                  {"quiet", 'q', QUIET},
                                                  {"help", 'h', HELP},
                                                  {"version", 'V', VERSION}});
    GridInfoArgs a;
    a.error = c.error;
    // A parse error rules out help and version, and help outranks version when both are given.
    a.help = c.error.empty() && c.has(HELP);
    a.version = c.error.empty() && !a.help && c.has(VERSION);
    GridInfoRequest& q = a.request;
    q.vrt = c.value(VRT);
    q.corners = c.value(CORNERS);
    q.layer = c.has(LAYER);
    q.wkt = c.has(WKT);
    a.quiet = c.has(QUIET);
    if (!c.names.empty())
        q.path = c.names[0];
    if (c.names.size() == 2)
        q.grid = c.names[1];
    // --vrt given an empty value is refused, as is --layer without a VRT, because the layer's DATA
    // names that file.
    if (a.error.empty() && c.has(VRT) && q.vrt.empty())
        a.error = "--vrt needs a file name";
    if (a.error.empty() && q.layer && q.vrt.empty())
        a.error = "--layer needs --vrt FILE: MapServer reads the grid through the VRT";
    if (a.error.empty() && c.has(CORNERS) && q.corners != CORNERS_FIRST_LAST && q.corners != CORNERS_OUTER_EDGES)
        a.error = "--corners takes " + std::string(CORNERS_FIRST_LAST) + " or " + CORNERS_OUTER_EDGES + ", not '" +
                  q.corners + "'";
    // The usage text is shown for any error, or when neither help nor version is asked and there
    // are not one or two names.
    a.usage = !a.error.empty() || (!a.help && !a.version && (c.names.empty() || c.names.size() > 2));
    return a;
}

int gridinfoMain(const std::vector<std::string>& args)
{
    const std::string program = args.empty() ? "gridinfo" : args[0];
    const GridInfoArgs a = parseGridInfoArgs(args);
    if (!a.error.empty())
        writeLine(STDERR_FILENO, "gridinfo: " + a.error);
    if (a.help || a.usage) {
        std::cout << (a.help ? helpText(program) : usageText(program));
        // -1 becomes exit status 255, the status the help text gives for a refusal.
        return a.help ? 0 : -1;
    }
    if (a.version) {
        std::cout << versionText();
        return 0;
    }
    const GridInfoResult r = gridInfo(a.request);
    // The layer text is printed even under --quiet, since it is the output asked for.
    if (!a.quiet || a.request.layer)
        std::cout << r.text << std::flush;
    if (!a.quiet)
        for (const auto& note : r.notes)
            writeLine(STDERR_FILENO, "gridinfo: " + a.request.path + ": " + note);
    if (r.failed()) {
        const char* name = "";
        // Looks up the short name for the result's code; it stays "" if no kind has that code.
        for (const GridInfoRefusalKind& k : gridInfoRefusals())
            if (k.code == r.kind)
                name = k.shortName;
        writeLine(STDERR_FILENO, refusalLine("gridinfo", r.subject, r.kind, name, r.failure));
    }
    return r.failed() ? -1 : 0;
}

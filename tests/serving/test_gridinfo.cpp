// gridinfo on grids gridload makes from sidecars written here: its command line, what it reads
// from a grid (corner convention, CRS, geotransform), the VRT and the MapServer layer it writes,
// and its refusals. GDAL and MapServer reading them are in test_wcs.cpp and test_vrt.cpp.
#include "gridinfo.h"

#include "files.h"
#include "grid_codes.h"
#include "metadata.h"
#include "programs.h"
#include "rasters.h"

#include "utils_hdf.h"

#include <mfhdf.h>
// HdfEosDef.h relies on the HDF4 declarations above.
#include <HdfEosDef.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cmath>
#include <functional>
#include <sys/stat.h>

using kit::runProgram;
using kit::ScopedTempDir;

namespace {

// Runs the built program with "gridinfo" as its first argument, so its messages begin "gridinfo:"
// as the tests expect. Returns the exit status and whatever it printed on standard output and
// standard error.
kit::RunResult gridinfo(const std::vector<std::string>& args)
{
    std::vector<std::string> argv = {"gridinfo"};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(GRIDINFO_PATH, argv);
}

// Writes `meta`'s raster and sidecar into `dir` and loads them into dir/NAME.hdf.
std::string makeGrid(const ScopedTempDir& dir, const Metadata& meta)
{
    const std::string raw = dir.file(meta.gridName + ".raw"), hdf = dir.file(meta.gridName + ".hdf");
    // Byte count of the raw raster: width × height × bands × bytes per sample. The size_t casts
    // make the product in size_t rather than int. For the VRT test's two-band 5 × 3 INT8 grid this
    // gives 5 × 3 × 2 × 1 = 30 bytes.
    const size_t bytes = size_t(meta.width) * meta.height * meta.band * size_t(meta.byteSize());
    kit::writeRawAndSidecar(raw, meta, kit::patternBytes(bytes));
    // gridload reads the raw file and its sidecar and writes the HDF-EOS grid. EXPECT rather than
    // ASSERT is used so the path is still returned; a failed load then shows up in the calling
    // test's own checks.
    const auto load = runProgram(GRIDLOAD_PATH, {"gridload", raw, hdf});
    EXPECT_EQ(load.status, 0) << load.out << load.err;
    return hdf;
}

// A grid as gridload wrote them before grids said their corners (and WGS 84 its code): no
// attribute at all.
std::string makeOldGrid(const ScopedTempDir& dir, const Metadata& m)
{
    // Builds the grid straight through the HDF-EOS GD calls instead of gridload, so the file holds
    // no corners or crs attribute.
    const std::string path = dir.file(m.gridName + ".hdf");
    const bool geographic = m.projCode == gctp::GEO;
    // Geographic corners go through HDFEOSUtils::PackDegree before being stored; projected corners
    // are stored as they are, in the projection's units.
    auto corner = [geographic](double v) { return geographic ? HDFEOSUtils::PackDegree(v) : v; };
    double upLeft[2] = {corner(m.bbox.values.left), corner(m.bbox.values.up)};
    double lowRight[2] = {corner(m.bbox.values.right), corner(m.bbox.values.bottom)};
    // Zero-filled, so every parameter past the first NPROJPARAM copied from the metadata is zero.
    double params[16] = {};
    std::copy(m.projParam, m.projParam + NPROJPARAM, params);
    // One byte per pixel and a single band, whatever m.dataType says, because the field is
    // declared DFNT_UINT8.
    std::string samples = kit::patternBytes(size_t(m.width) * m.height);
    // The HDF-EOS calls take char*, hence the const_casts; they do not change the strings.
    const int32 file = GDopen(const_cast<char*>(path.c_str()), DFACC_CREATE);
    const int32 grid = GDcreate(file, const_cast<char*>(m.gridName.c_str()), m.width, m.height, upLeft, lowRight);
    EXPECT_EQ(GDdefproj(grid, m.projCode, m.zoneCode, m.sphereCode, params), 0);
    // The field is named like the grid, with dimensions "YDim,XDim", rows then columns. That order
    // is why edge holds height before width.
    EXPECT_EQ(GDdeffield(grid, const_cast<char*>(m.gridName.c_str()), const_cast<char*>("YDim,XDim"), DFNT_UINT8,
                         HDFE_NOMERGE),
              0);
    int32 edge[2] = {m.height, m.width};
    // Null start and stride write the whole field from its first sample.
    EXPECT_EQ(GDwritefield(grid, const_cast<char*>(m.gridName.c_str()), nullptr, nullptr, edge, &samples[0]), 0);
    // The grid is detached before the file is closed.
    GDdetach(grid);
    GDclose(file);
    return path;
}

// The value of a "Name: value" line of the description.
std::string line(const std::string& text, const std::string& name)
{
    // Only a line that begins with exactly "Name: " matches. The first such line wins, and "" is
    // returned both when no line matches and when the value is empty.
    const std::string start = name + ": ";
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string l = text.substr(at, end - at);
        if (l.compare(0, start.size(), start) == 0)
            return l.substr(start.size());
        // A last line without a trailing newline is still examined: end is npos, so substr takes
        // the rest of the text, and the loop stops here.
        if (end == std::string::npos)
            break;
        at = end + 1;
    }
    return "";
}

// A 5 × 3 UINT8 grid. The box is left 10, top 50, right 12, bottom 49.5. Read as first and last
// pixel corners this gives 0.5 by 0.25 degree pixels; read as outer edges, 0.4 by 1/6.
Metadata geographic(const std::string& name)
{
    Metadata m = kit::sampleMeta(name, 5, 3, 1, 2, numtype::UINT8);
    m.bbox.values = BBox{10, 50, 12, 49.5};
    return m;
}

// A 4 × 2 INT16 grid. The listed parameters fill projParam from its start in order; the rest keep
// sampleMeta's values. Its box spans 3000 by 1000 units, so outer edges give 750 by 500 pixels.
Metadata projected(const std::string& name, int projCode, int sphereCode, std::initializer_list<double> params)
{
    Metadata m = kit::sampleMeta(name, 4, 2, 1, 2, numtype::INT16);
    m.projCode = projCode;
    m.sphereCode = sphereCode;
    int i = 0;
    for (double p : params)
        m.projParam[i++] = p;
    m.bbox.values = BBox{-500000, 2000000, -497000, 1999000};
    return m;
}

// Takes the metadata by value and edits that copy, so a case table can derive variants of a base
// grid inline.
Metadata with(Metadata m, const std::function<void(Metadata&)>& change)
{
    change(m);
    return m;
}

} // namespace

// Each option and each wrong command line, with the status and what is printed.
TEST(GridinfoCli, CommandLines)
{
    ScopedTempDir dir;
    const std::string hdf = makeGrid(dir, geographic("cli"));
    // Printed on standard output for every bad command line below, and at the start of --help.
    const std::string usage = "Usage: gridinfo [--corners CONVENTION] [--vrt FILE [--layer]] [--wkt] [-q] hdf_eos_file "
                              "[grid_name]\n";
    // out is matched in full, or only up to its trailing "..."; err is always matched in full.
    const struct {
        const char* label;
        std::vector<std::string> args;
        int status;
        std::string out;   // all of it, or its beginning when it ends with "..."
        std::string err;
    } cases[] = {
        {"no arguments", {}, 255, usage, ""},
        {"three names", {hdf, "cli", "more"}, 255, usage, ""},
        {"help", {"--help"}, 0, usage + "Describes a grid...", ""},
        {"version", {"-V"}, 0, "gridinfo (geogrid) " GEOGRID_VERSION_EXPECTED "\nHDF4 ...", ""},
        {"unknown option", {"--colour", hdf}, 255, usage, "gridinfo: unrecognised option '--colour'\n"},
        {"--vrt without its file", {hdf, "--vrt"}, 255, usage, "gridinfo: option '--vrt' needs a value\n"},
        {"--layer without --vrt", {"--layer", hdf}, 255, usage,
         "gridinfo: --layer needs --vrt FILE: MapServer reads the grid through the VRT\n"},
        {"--corners of no convention", {"--corners", "centres", hdf}, 255, usage,
         "gridinfo: --corners takes first-last-pixel or outer-edges, not 'centres'\n"},
        {"the grid by name", {hdf, "cli"}, 0, "File: " + hdf + "\nGrid: cli\n...", ""},
        {"quiet: no description", {"-q", hdf}, 0, "", ""},
        {"quiet, refused", {"--quiet", dir.file("none.hdf")}, 255, "",
         "gridinfo: " + dir.file("none.hdf") + ": refused [1 grid]: No such file or directory\n"},
        {"--vrt=FILE, abbreviated, options after the name", {hdf, "--vr=" + dir.file("a.vrt")}, 0, "File: ...", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const auto r = gridinfo(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        // For example "File: ..." compares just the first six characters, "File: ", with the start
        // of the output.
        const bool prefix = c.out.size() > 3 && c.out.compare(c.out.size() - 3, 3, "...") == 0;
        if (prefix)
            EXPECT_EQ(r.out.substr(0, c.out.size() - 3), c.out.substr(0, c.out.size() - 3));
        else
            EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    // Only the last case writes a.vrt, so this shows the abbreviated "--vr=" was taken as --vrt
    // even after the file name.
    EXPECT_TRUE(kit::fileExists(dir.file("a.vrt")));
}

// The convention, CRS and geotransform of grids of either convention, with and without the
// attributes that say them (grids made before there were any), projected and not.
TEST(GridinfoDescription, ReadsEveryGridAsItIsMeant)
{
    // The comma operator keeps both assignments in one expression statement.
    const auto outer = [](Metadata& m) { m.hasCorners = true, m.corners = CORNERS_OUTER_EDGES; };
    const struct {
        const char* label;
        Metadata meta;
        std::vector<std::string> options;
        std::string corners, epsg, proj, geotransform, extent;
        bool old = false;   ///< made as grids were before they said their corners
    } cases[] = {
        {"geographic, first and last pixels", with(geographic("geo"), [](Metadata& m) {
             // With first-last-pixel corners, the box's corners are the upper-left corners of the
             // first and last pixels. So (12 − 10) / (5 − 1) = 0.5 and (50 − 49.5) / (3 − 1) =
             // 0.25, and the extent reaches one more pixel, to 12.5 and 49.25.
             m.hasCorners = true, m.corners = CORNERS_FIRST_LAST, m.hasCrs = true, m.crs = "EPSG:4326";
         }),
         {}, "first-last-pixel (the grid's corners attribute)", "4326 (the grid's crs attribute)",
         "+proj=longlat +datum=WGS84 +no_defs", "10, 0.5, 0, 50, 0, -0.25", "10 49.25 12.5 50"},
        {"geographic, outer edges",
         with(geographic("edges"), [](Metadata& m) { m.hasCorners = true, m.corners = CORNERS_OUTER_EDGES, m.bbox.values = BBox{10, 50, 12.5, 49.25}; }),
         {}, "outer-edges (the grid's corners attribute)",
         "4326 (no crs attribute: a geographic grid without one is on WGS 84)",
         "+proj=longlat +datum=WGS84 +no_defs", "10, 0.5, 0, 50, 0, -0.25", "10 49.25 12.5 50"},
        {"one row, outer edges",
         with(geographic("row"), [&](Metadata& m) { outer(m), m.height = 1, m.bbox.values = BBox{10, 50, 12.5, 49.75}; }),
         {}, "outer-edges (the grid's corners attribute)",
         "4326 (no crs attribute: a geographic grid without one is on WGS 84)",
         "+proj=longlat +datum=WGS84 +no_defs", "10, 0.5, 0, 50, 0, -0.25", "10 49.75 12.5 50"},
        {"a grid made before grids said their corners", geographic("old"), {},
         "first-last-pixel (no corners attribute: the default)", "4326 (no crs attribute: a geographic grid without one is on WGS 84)",
         "+proj=longlat +datum=WGS84 +no_defs", "10, 0.5, 0, 50, 0, -0.25", "10 49.25 12.5 50", true},
        {"the same, read as outer edges when asked", geographic("asked"), {"--corners", "outer-edges"},
         "outer-edges (as asked)", "4326 (no crs attribute: a geographic grid without one is on WGS 84)",
         "+proj=longlat +datum=WGS84 +no_defs", "10, 0.4, 0, 50, 0, -0.16666666666666666", "10 49.5 12 50", true},
        {"UTM 33S on WGS 84 without a crs attribute",
         with(projected("utm", gctp::UTM, 12, {}), [](Metadata& m) { m.zoneCode = -33, m.bbox.values = BBox{500000, 7000000, 503000, 6999000}; }),
         {}, "first-last-pixel (no corners attribute: the default)", "32733 (no crs attribute: a UTM zone on WGS 84 by its codes)",
         "+proj=utm +zone=33 +south +datum=WGS84 +units=m +no_defs", "500000, 1000, 0, 7000000, 0, -1000",
         "500000 6998000 504000 7000000", true},
        {"Albers, named, outer edges",
         with(projected("albers", gctp::ALBERS, 8, {0, 0, 29030000, 45030000, -96000000, 23000000, 1000, -2000}),
              [&](Metadata& m) { outer(m), m.hasCrs = true, m.crs = "EPSG:5070"; }),
         {}, "outer-edges (the grid's corners attribute)", "5070 (the grid's crs attribute)",
         "+proj=aea +lat_1=29.5 +lat_2=45.5 +lon_0=-96 +lat_0=23 +x_0=1000 +y_0=-2000 +ellps=GRS80 +towgs84=0,0,0 "
         "+units=m +no_defs",
         "-500000, 750, 0, 2000000, 0, -500", "-500000 1999000 -497000 2000000"},
        {"polar stereographic, south, angles of minutes and seconds",
         with(projected("south", gctp::PS, 12, {0, 0, 0, 0, -45000000, -71030030.5, 0, 0}), outer),
         {}, "outer-edges (the grid's corners attribute)", "none: the grid has no crs attribute",
         "+proj=stere +lon_0=-45 +lat_ts=-71.50847222222222 +lat_0=-90 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
         "-500000, 750, 0, 2000000, 0, -500", "-500000 1999000 -497000 2000000"},
        {"sinusoidal on a sphere given by its radius",
         with(projected("modis", gctp::SNSOID, -1, {6371007.181, 0, 0, 0, 0, 0, 0, 0}), outer),
         {}, "outer-edges (the grid's corners attribute)", "none: the grid has no crs attribute",
         "+proj=sinu +lon_0=0 +x_0=0 +y_0=0 +R=6371007.181 +units=m +no_defs", "-500000, 750, 0, 2000000, 0, -500",
         "-500000 1999000 -497000 2000000"},
        {"Mollweide on GCTP's sphere",
         with(projected("moll", gctp::MOLL, 19, {0, 0, 0, 0, 20000000, 0, 1000, -2000}), outer),
         {}, "outer-edges (the grid's corners attribute)", "none: the grid has no crs attribute",
         "+proj=moll +lon_0=20 +x_0=1000 +y_0=-2000 +R=6370997 +units=m +no_defs", "-500000, 750, 0, 2000000, 0, -500",
         "-500000 1999000 -497000 2000000"},
        {"equidistant conic of two parallels",
         with(projected("eqdc", gctp::EQUIDC, 12, {0, 0, 33000000, 45000000, -96000000, 39000000, 0, 0, 1}), outer),
         {}, "outer-edges (the grid's corners attribute)", "none: the grid has no crs attribute",
         "+proj=eqdc +lat_1=33 +lat_2=45 +lon_0=-96 +lat_0=39 +x_0=0 +y_0=0 +datum=WGS84 +units=m +no_defs",
         "-500000, 750, 0, 2000000, 0, -500", "-500000 1999000 -497000 2000000"},
        {"transverse Mercator on an ellipsoid given by its axes",
         with(projected("tm", gctp::TM, -1, {6378137, 6356752.314245, 0.9996, 0, 9000000, 0, 500000, 0}), outer),
         {}, "outer-edges (the grid's corners attribute)", "none: the grid has no crs attribute",
         "+proj=tmerc +k_0=0.9996 +lon_0=9 +lat_0=0 +x_0=500000 +y_0=0 +a=6378137 +b=6356752.314245 +units=m +no_defs",
         "-500000, 750, 0, 2000000, 0, -500", "-500000 1999000 -497000 2000000"},
    };
    // Each case gets its own directory. Options come before the grid's path. Old grids are written
    // without attributes; the others go through gridload.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        std::vector<std::string> args = c.options;
        // The "asked" case shows --corners overriding the missing attribute. The same box read as
        // outer edges gives 2 / 5 = 0.4 and 0.5 / 3 = 0.1666….
        args.push_back(c.old ? makeOldGrid(dir, c.meta) : makeGrid(dir, c.meta));
        const auto r = gridinfo(args);
        // ASSERT returns from the test, so a failed run also skips the cases after it.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(line(r.out, "Corners"), c.corners);
        EXPECT_EQ(line(r.out, "EPSG"), c.epsg);
        EXPECT_EQ(line(r.out, "PROJ"), c.proj);
        EXPECT_EQ(line(r.out, "Geotransform"), c.geotransform);
        // Extent is printed as left, bottom, right, top. For the UTM case, 1000 m first-last
        // pixels give 500000 + 4 × 1000 = 504000 and 7000000 − 2 × 1000 = 6998000.
        EXPECT_EQ(line(r.out, "Extent"), c.extent);
    }
}

// What cannot be read is refused with its reason on standard error, and no VRT is written.
TEST(GridinfoRefusals, ReasonsAndNothingWritten)
{
    ScopedTempDir dir;
    const std::string good = makeGrid(dir, geographic("good"));
    // An origin code of 3 is refused further down: the first row and column would not be the upper
    // left ones.
    const std::string turned = makeGrid(dir, with(geographic("turned"), [](Metadata& m) { m.originCode = 3; }));
    // A single column makes the default convention divide the box by width − 1 = 0, which is
    // refused.
    const std::string column = makeGrid(dir, with(geographic("column"), [](Metadata& m) { m.width = 1; }));
    kit::writeFile(dir.file("text.hdf"), "not an HDF file\n");
    // An HDF4 file holding nothing, not even HDF-EOS structural metadata.
    const int32 sd = SDstart(dir.file("plain.hdf").c_str(), DFACC_CREATE);
    SDend(sd);
    const struct {
        const char* label;
        std::vector<std::string> args;
        std::string tag;      // the refusal's code and short name
        std::string reason;   // the file concerned, then why
    } cases[] = {
        {"no such file", {dir.file("none.hdf")}, "1 grid", dir.file("none.hdf") + ": No such file or directory"},
        {"no HDF file", {dir.file("text.hdf")}, "1 grid", dir.file("text.hdf") + ": not an HDF-EOS2 file"},
        {"an HDF4 file without grids", {dir.file("plain.hdf")}, "1 grid",
         dir.file("plain.hdf") + ": an HDF4 file without HDF-EOS2 structural metadata"},
        {"a grid the file does not hold", {good, "other"}, "1 grid", good + ": the file holds no grid other"},
        {"rows from the bottom", {turned}, "1 grid", turned + ": the grid's origin code is 3, not 0: its first row and column are "
                                                    "not its upper left ones"},
        {"one column and the default corners", {column}, "1 grid",
         column + ": a grid of one row or column gives its pixels no size by the corners of its first and last pixels"},
        {"a VRT in no directory", {"--vrt", dir.file("none/a.vrt"), good}, "2 output", dir.file("none/a.vrt") + ": No such file or directory"},
    };
    // Each run is given --vrt x.vrt first, so the check below shows that a refused run writes no
    // VRT. In the last case the refusal names none/a.vrt, so the later --vrt given is the one
    // used.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::vector<std::string> args = {"--vrt", dir.file("x.vrt")};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const auto r = gridinfo(args);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        // The expected line puts "refused [tag]" after the file's path: "gridinfo: PATH: refused
        // [1 grid]: No such file or directory".
        const size_t subjectEnd = c.reason.find(": ");
        EXPECT_EQ(r.err, "gridinfo: " + c.reason.substr(0, subjectEnd) + ": refused [" + c.tag + "]" +
                             c.reason.substr(subjectEnd) + "\n");
        EXPECT_FALSE(kit::fileExists(dir.file("x.vrt")));
    }
    // Only the inputs remain. No refused run left a VRT or any other file behind.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"column.hdf", "column.raw", "column.raw.met", "good.hdf",
                                                        "good.raw", "good.raw.met", "plain.hdf", "text.hdf",
                                                        "turned.hdf", "turned.raw", "turned.raw.met"}));
}

// The VRT names the grid by its absolute path and holds the geotransform the convention gives,
// the CRS by its code, the fill value, and turns signed bytes back into signed values.
TEST(GridinfoVrt, HoldsWhatGdalMustBeTold)
{
    ScopedTempDir dir;
    // INT8 samples in two bands, with a fill value and a crs attribute, all of which the VRT must
    // carry.
    Metadata m = geographic("signed");
    m.dataType = numtype::INT8;
    m.band = 2;
    m.hasFillValue = true;
    m.fillValue = -128;
    m.hasCrs = true;
    m.crs = "EPSG:4269";
    makeGrid(dir, m);
    ::mkdir(dir.file("sub").c_str(), 0755);
    // A relative name: the VRT still names the grid by where it lies.
    const auto r = runProgram("/bin/sh", {"sh", "-c", "cd \"$1\" && \"$2\" --vrt ../signed.vrt ../signed.hdf", "sh",
                                          dir.file("sub"), GRIDINFO_PATH});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string vrt = kit::readFile(dir.file("signed.vrt"));
    EXPECT_NE(vrt.find("<VRTDataset rasterXSize=\"5\" rasterYSize=\"3\">"), std::string::npos) << vrt;
    EXPECT_NE(vrt.find("<SRS>EPSG:4269</SRS>"), std::string::npos) << vrt;
    // The default first-last-pixel reading of the geographic box, as in the description test.
    EXPECT_NE(vrt.find("<GeoTransform>10, 0.5, 0, 50, 0, -0.25</GeoTransform>"), std::string::npos) << vrt;
    for (const char* band : {"1", "2"}) {
        // Each band's source uses GDAL's HDF4_EOS:EOS_GRID:"file":grid:field form, with the
        // absolute path and the field named like the grid.
        const std::string source = "<SourceFilename relativeToVRT=\"0\">HDF4_EOS:EOS_GRID:\"" + dir.file("signed.hdf") +
                                   "\":signed:signed</SourceFilename>\n      <SourceBand>" + band + "</SourceBand>";
        EXPECT_NE(vrt.find(source), std::string::npos) << vrt;
    }
    // The first band-2 header with its NoDataValue must sit where the last VRTRasterBand begins.
    // So band 2 is the last band, Int16, with nodata -128.
    EXPECT_EQ(vrt.find("<VRTRasterBand dataType=\"Int16\" band=\"2\">\n    <NoDataValue>-128</NoDataValue>"),
              vrt.rfind("<VRTRasterBand"))
        << vrt;
    // The stored bytes are read as 0..255. The table maps 0..127 to themselves and 128..255 to
    // -128..-1, the two's-complement values, in between by its end points.
    EXPECT_NE(vrt.find("<LUT>0:0,127:127,128:-128,255:-1</LUT>"), std::string::npos) << vrt;
}

// The layer serves each sample type in the image mode that holds it, says what MapServer's
// widest one loses, and carries the fill value where MapServer looks for it.
TEST(GridinfoLayer, ServesEachSampleTypeInTheModeThatHoldsIt)
{
    // UINT16 goes to FLOAT32 because INT16 cannot hold 32768..65535. 16777216 is 2^24, the largest
    // range of integers that float32's 24-bit significand holds exactly.
    const struct {
        int dataType;
        const char* mode;
        const char* note;   // part of the note on standard error, "" for none
    } cases[] = {
        {numtype::UINT8, "BYTE", ""},
        {numtype::INT8, "INT16", ""},
        {numtype::INT16, "INT16", ""},
        {numtype::UINT16, "FLOAT32", ""},
        {numtype::INT32, "FLOAT32", "loses integers beyond 16777216 in magnitude of 32-bit signed samples"},
        {numtype::UINT32, "FLOAT32", "loses integers beyond 16777216 of 32-bit unsigned samples"},
        {numtype::FLOAT32, "FLOAT32", ""},
        {numtype::FLOAT64, "FLOAT32", "loses digits beyond the seventh or so of 64-bit floating-point samples"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode + std::string(" for type ") + std::to_string(c.dataType));
        ScopedTempDir dir;
        // The grid is named by its type number so each case's grid has its own name.
        Metadata m = geographic("t" + std::to_string(c.dataType));
        m.dataType = c.dataType;
        m.hasFillValue = true;
        m.fillValue = 7;
        m.hasCrs = true;
        m.crs = "EPSG:4326";
        const std::string hdf = makeGrid(dir, m);
        // --layer prints the layer on standard output; the notes go to standard error.
        const auto r = gridinfo({"--vrt", dir.file("g.vrt"), "--layer", hdf});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string format = std::string("GEOTIFF_") + c.mode;
        EXPECT_NE(r.out.find("OUTPUTFORMAT\n  NAME \"" + format + "\"\n  DRIVER \"GDAL/GTiff\"\n  MIMETYPE "
                             "\"image/tiff\"\n  IMAGEMODE " + c.mode + "\n"),
                  std::string::npos)
            << r.out;
        // The layer reads the VRT, not the HDF file. The fill value 7 appears as NODATA, as
        // wcs_nilvalues and as the output format's NULLVALUE creation option.
        for (const std::string& want :
             {"  DATA \"" + dir.file("g.vrt") + "\"\n", std::string("    \"init=epsg:4326\"\n"),
              std::string("  EXTENT 10 49.25 12.5 50\n"), std::string("  PROCESSING \"NODATA=7\"\n"),
              std::string("    \"wcs_srs\" \"EPSG:4326\"\n"), std::string("    \"wcs_size\" \"5 3\"\n"),
              "    \"wcs_imagemode\" \"" + std::string(c.mode) + "\"\n",
              "    \"wcs_native_format\" \"" + format + "\"\n", std::string("    \"wcs_nilvalues\" \"7\"\n"),
              "    \"wcs_outputformat_" + format + "_creationoption_NULLVALUE\" \"7\"\n"})
            EXPECT_NE(r.out.find(want), std::string::npos) << want << r.out;
        // A note is matched as a substring. Without one, standard error must be empty.
        if (*c.note)
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        else
            EXPECT_EQ(r.err, "");
    }
}

// A grid whose CRS has no EPSG code is served in EPSG:4326 over the longitudes and latitudes
// it covers, its own CRS given as PROJ parameters; and that is said.
TEST(GridinfoLayer, ServesAGridWithoutACodeInLongitudesAndLatitudes)
{
    ScopedTempDir dir;
    // A sinusoidal grid on a sphere given by radius, with no crs attribute, so it has no EPSG
    // code.
    Metadata m = projected("modis", gctp::SNSOID, -1, {6371007.181});
    m.bbox.values = BBox{0, 1111950.5197665233, 111195.05197665233, 0};   // 1 x 10 degrees at lon 0
    m.hasCorners = true;
    m.corners = CORNERS_OUTER_EDGES;
    // 10 × 100 outer-edge pixels over 111195.05 by 1111950.52 m give square 11119.505 m pixels.
    m.width = 10, m.height = 100;
    const auto r = gridinfo({"--vrt", dir.file("m.vrt"), "--layer", makeGrid(dir, m)});
    ASSERT_EQ(r.status, 0) << r.err;
    // The layer's PROJECTION block lists the grid's own PROJ parameters, each quoted and without
    // its "+".
    EXPECT_NE(r.out.find("  PROJECTION\n    \"proj=sinu\"\n    \"lon_0=0\"\n    \"x_0=0\"\n    \"y_0=0\"\n    "
                         "\"R=6371007.181\"\n    \"units=m\"\n    \"no_defs\"\n  END\n"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("    \"wcs_srs\" \"EPSG:4326\"\n"), std::string::npos) << r.out;
    double box[4] = {};
    int width = 0, height = 0;
    const size_t extent = r.out.find("\"wcs_extent\" \"");
    ASSERT_NE(extent, std::string::npos) << r.out;
    // wcs_extent is read as west, south, east, north, and wcs_size as width then height.
    ASSERT_EQ(std::sscanf(r.out.c_str() + extent, "\"wcs_extent\" \"%lf %lf %lf %lf\"", &box[0], &box[1], &box[2],
                          &box[3]),
              4);
    ASSERT_EQ(std::sscanf(r.out.c_str() + r.out.find("\"wcs_size\" \""), "\"wcs_size\" \"%d %d\"", &width, &height),
              2);
    // The grid's west edge is meridian 0, its south edge the equator, its north edge 10 N, where
    // its east edge lies at 1 / cos 10 degrees east: the box covers that by whole square pixels,
    // less than one more to the east and south.
    const double step = (box[3] - box[1]) / height, east = 1 / std::cos(10 * 3.14159265358979323846 / 180);
    EXPECT_NEAR(box[0], 0, 1e-9);
    EXPECT_NEAR(box[3], 10, 1e-9);
    // The served pixels are square in degrees: the east-west step equals the north-south one.
    EXPECT_NEAR((box[2] - box[0]) / width, step, 1e-12);
    EXPECT_LE(box[1], 1e-9);
    EXPECT_GT(box[1], -step);
    EXPECT_GE(box[2], east - 1e-9);
    EXPECT_LT(box[2], east + step);
    // Not fewer served pixels than the grid's 10 × 100.
    EXPECT_GE(width * height, 1000);
    EXPECT_NE(r.err.find("serves it as a coverage in EPSG:4326"), std::string::npos) << r.err;
}

#ifdef PROJ_SONAME
// Describing a grid, writing its VRT and its layer where the CRS has an EPSG code need no PROJ,
// which costs more to load than all of that; WKT does.
TEST(GridinfoLinking, ProjLoadedOnlyForWhatNeedsIt)
{
    auto projLoaded = [] {
        // RTLD_NOLOAD returns a handle only if the library is already in the process, without
        // loading it. dlclose drops the reference that call added.
        void* handle = ::dlopen(PROJ_SONAME, RTLD_LAZY | RTLD_NOLOAD);
        if (handle)
            ::dlclose(handle);
        return handle != nullptr;
    };
    // Loading is per process, so an earlier test that loaded PROJ would make the first check
    // meaningless.
    if (projLoaded())
        GTEST_SKIP() << "an earlier test in this process loaded libproj; run this one alone, as ctest does";
    ScopedTempDir dir;
    Metadata m = projected("albers", gctp::ALBERS, 8, {0, 0, 29030000, 45030000, -96000000, 23000000});
    m.hasCrs = true;
    m.crs = "EPSG:5070";
    // Calls the library's gridInfo in this process, not the program, so dlopen can see what it
    // loaded.
    GridInfoRequest q;
    q.path = makeGrid(dir, m);
    q.vrt = dir.file("a.vrt");
    EXPECT_FALSE(gridInfo(q).failed());
    q.layer = true;
    EXPECT_FALSE(gridInfo(q).failed());
    // Neither the description with its VRT nor the layer loaded PROJ, because the grid names
    // EPSG:5070.
    EXPECT_FALSE(projLoaded());
    q.layer = false;
    // Asking for WKT is what must load PROJ.
    q.wkt = true;
    const GridInfoResult r = gridInfo(q);
    EXPECT_FALSE(r.failed()) << r.failure;
    // The WKT names its code as ID["EPSG",5070].
    EXPECT_NE(r.text.find("ID[\"EPSG\",5070]"), std::string::npos) << r.text;
    EXPECT_TRUE(projLoaded());
}
#endif

// A set of grids (gridload --split) is read as the raster in one grid: its size, and the very
// geotransform and extent, not those of a part's rounded pixel size; its VRT places each part's
// VRT at the part's pixels, and its layer serves that VRT. An index that puts a part elsewhere,
// or lists too few, is refused.
TEST(GridinfoSet, ReadAsTheRasterInOneGrid)
{
    ScopedTempDir dir;
    Metadata m = kit::sampleMeta("whole", 80, 70, 1, 0, numtype::UINT8);
    // Read as first and last pixels, this box gives 1.975 / 79 = 0.025 by 1.38 / 69 = 0.02 degree
    // pixels.
    m.bbox.values = BBox{10, 50, 11.975, 48.62};
    const std::string one = makeGrid(dir, m);
    // The shown VRT places parts of 48 columns by 32 rows. 80 = 48 + 32 and 70 = 32 + 32 + 6 give
    // 3 rows of 2, and r2_c1 is the 32 × 6 part at (48, 64).
    const auto split = runProgram(GRIDLOAD_PATH, {"gridload", "--split=32x48", dir.file("whole.raw"),
                                                  dir.file("set.hdf")});
    ASSERT_EQ(split.status, 0) << split.out << split.err;
    // The same raster written as one grid is the reference for the set's description.
    const auto single = gridinfo({one}), set = gridinfo({dir.file("set.hdf")});
    ASSERT_EQ(set.status, 0) << set.err;
    EXPECT_EQ(line(set.out, "Set"), dir.file("set.hdf") + ", 6 parts (3 x 2), index " + dir.file("set.hdf/whole.parts"));
    // Each of these lines must be identical to the single grid's, not one derived from a part's
    // rounded pixel size.
    for (const char* name : {"Size", "Box", "Geotransform", "Extent", "EPSG"})
        EXPECT_EQ(line(set.out, name), line(single.out, name)) << name;

    const auto layer = gridinfo({"--vrt", dir.file("set.vrt"), "--layer", dir.file("set.hdf")});
    ASSERT_EQ(layer.status, 0) << layer.err;
    EXPECT_NE(layer.out.find("  DATA \"" + dir.file("set.vrt") + "\"\n"), std::string::npos) << layer.out;
    EXPECT_NE(layer.out.find("\"wcs_size\" \"80 70\""), std::string::npos) << layer.out;
    const std::string vrt = kit::readFile(dir.file("set.vrt"));
    EXPECT_NE(vrt.find("<VRTDataset rasterXSize=\"80\" rasterYSize=\"70\">"), std::string::npos) << vrt;
    EXPECT_NE(vrt.find("<GeoTransform>" + line(single.out, "Geotransform") + "</GeoTransform>"), std::string::npos);
    EXPECT_NE(vrt.find("<SourceFilename relativeToVRT=\"0\">" + dir.file("set.hdf/whole_r2_c1.vrt") +
                       "</SourceFilename>\n      <SourceBand>1</SourceBand>\n      <SrcRect xOff=\"0\" yOff=\"0\" "
                       "xSize=\"32\" ySize=\"6\"/>\n      <DstRect xOff=\"48\" yOff=\"64\" xSize=\"32\" ySize=\"6\"/>"),
              std::string::npos)
        << vrt;
    // Each part also gets its own VRT inside the set's directory, which the set's VRT names as its
    // sources.
    EXPECT_TRUE(kit::fileExists(dir.file("set.hdf/whole_r0_c0.vrt")));

    const std::string index = kit::readFile(dir.file("set.hdf/whole.parts"));
    const auto swapped = [&] {
        std::string text = index;
        const size_t a = text.find("whole_r0_c0.hdf"), b = text.find("whole_r1_c0.hdf");
        // Both names are 15 characters long, so the two replacements leave each other's offsets
        // valid.
        text.replace(b, 15, "whole_r0_c0.hdf");
        text.replace(a, 15, "whole_r1_c0.hdf");
        return text;
    }();
    const struct {
        const char* label;
        std::string index;
        std::string failure;
    } refusals[] = {
        {"parts swapped", swapped,
         dir.file("set.hdf/whole_r1_c0.hdf") + ": refused [1 grid]: the part does not line up with the rest of the set where " +
             dir.file("set.hdf/whole.parts") + " puts it"},
        {"a part missing", index.substr(0, index.rfind("2 1 ")),
         dir.file("set.hdf/whole.parts") + " lists 5 parts, not 3 x 2"},
    };
    // Each refusal overwrites the index, starting from the original text rather than from the
    // previous case's. The check needs only a non-zero status and the message somewhere on
    // standard error.
    for (const auto& r : refusals) {
        SCOPED_TRACE(r.label);
        kit::writeFile(dir.file("set.hdf/whole.parts"), r.index);
        const auto refused = gridinfo({dir.file("set.hdf")});
        EXPECT_NE(refused.status, 0);
        EXPECT_NE(refused.err.find(r.failure), std::string::npos) << refused.err;
    }
}

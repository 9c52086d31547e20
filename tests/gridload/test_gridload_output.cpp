// Files written by gridload, read back through HDF-EOS2 itself.
#include "gridload.h"
#include "gdal.h"
#include "grid_codes.h"
#include "gridload_fixture.h"
#include "slab_plan.h"

#include <mfhdf.h>
// HdfEosDef.h relies on the HDF4 declarations above.
#include <HdfEosDef.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <sys/stat.h>
#include <thread>
#include <vector>

using kit::readFile;
using kit::ScopedTempDir;
using kit::writeFile;

namespace {

struct GridContents {
    std::string gridList;
    int32 nGrids = 0;
    int32 xdim = 0, ydim = 0;
    double upLeft[2] = {0, 0}, lowRight[2] = {0, 0};
    int32 proj = -1, zone = -1, sphere = -1;
    std::array<double, 16> params{};
    int32 origin = -1, pixreg = -1;
    std::string fieldList;
    int32 rank = 0, ntype = 0;
    std::vector<int32> dims;
    std::string dimList;
    int32 bandSize = -1;
    int32 compCode = -1, tileCode = -1;
    std::string data;
    std::string gridAttributes;    ///< the grid's attribute names, as GDinqattrs lists them
    std::string crs, fieldCrs;     ///< the crs attribute of the grid and of its field's SDS
    std::string corners, fieldCorners;   ///< the corners attribute of both
};

// An attribute of text, "" when there is none.
std::string textAttribute(int32 gid, const char* name)
{
    int32 type = 0, count = 0;
    if (GDattrinfo(gid, const_cast<char*>(name), &type, &count) != 0 || type != DFNT_CHAR8)
        return "";
    std::string text(static_cast<size_t>(count), '\0');
    return GDreadattr(gid, const_cast<char*>(name), &text[0]) == 0 ? text : "";
}

std::string fieldTextAttribute(const std::string& path, const std::string& field, const char* name)
{
    const int32 sd = SDstart(path.c_str(), DFACC_READ);
    const int32 sds = SDselect(sd, SDnametoindex(sd, field.c_str()));
    const int32 at = SDfindattr(sds, name);
    char attrName[H4_MAX_NC_NAME] = "";
    int32 type = 0, count = 0;
    std::string text;
    if (at != -1 && SDattrinfo(sds, at, attrName, &type, &count) != -1 && type == DFNT_CHAR8) {
        text.assign(static_cast<size_t>(count), '\0');
        if (SDreadattr(sds, at, &text[0]) == -1)
            text.clear();
    }
    SDendaccess(sds);
    SDend(sd);
    return text;
}

// Reads everything gridload puts into the file; `byteSize` sizes the field's buffer.
void readGrid(const std::string& path, const std::string& name, int byteSize, GridContents& g)
{
    char list[1024] = "";
    int32 listSize = 0;
    g.nGrids = GDinqgrid(const_cast<char*>(path.c_str()), list, &listSize);
    g.gridList = list;

    int32 fid = GDopen(const_cast<char*>(path.c_str()), DFACC_READ);
    ASSERT_NE(fid, -1) << path;
    int32 gid = GDattach(fid, const_cast<char*>(name.c_str()));
    if (gid == -1) {
        GDclose(fid);
        FAIL() << "no grid " << name;
    }
    EXPECT_EQ(GDgridinfo(gid, &g.xdim, &g.ydim, g.upLeft, g.lowRight), 0);
    EXPECT_EQ(GDprojinfo(gid, &g.proj, &g.zone, &g.sphere, g.params.data()), 0);
    EXPECT_EQ(GDorigininfo(gid, &g.origin), 0);
    EXPECT_EQ(GDpixreginfo(gid, &g.pixreg), 0);

    int32 ranks[8], types[8];
    char fields[1024] = "";
    EXPECT_EQ(GDinqfields(gid, fields, ranks, types), 1);
    g.fieldList = fields;

    int32 dims[8] = {0};
    char dimList[1024] = "";
    EXPECT_EQ(GDfieldinfo(gid, name.c_str(), &g.rank, dims, &g.ntype, dimList), 0);
    g.dims.assign(dims, dims + (g.rank > 0 && g.rank <= 8 ? g.rank : 0));
    g.dimList = dimList;
    g.bandSize = GDdiminfo(gid, "Band");

    intn compParams[8] = {0};
    EXPECT_EQ(GDcompinfo(gid, name.c_str(), &g.compCode, compParams), 0);
    int32 tileRank = 0, tileDims[8];
    EXPECT_EQ(GDtileinfo(gid, const_cast<char*>(name.c_str()), &g.tileCode, &tileRank, tileDims),
              0);

    std::size_t n = static_cast<std::size_t>(byteSize);
    for (int32 d : g.dims)
        n *= static_cast<std::size_t>(d);
    g.data.assign(n, '\0');
    EXPECT_EQ(GDreadfield(gid, name.c_str(), nullptr, nullptr, g.dims.data(), &g.data[0]), 0);

    char attributes[1024] = "";
    int32 attributesSize = 0;
    EXPECT_GE(GDinqattrs(gid, attributes, &attributesSize), 0);
    g.gridAttributes = attributes;
    g.crs = textAttribute(gid, "crs");
    g.corners = textAttribute(gid, "corners");
    GDdetach(gid);
    GDclose(fid);
    g.fieldCrs = fieldTextAttribute(path, name, "crs");
    g.fieldCorners = fieldTextAttribute(path, name, "corners");
}

struct OutputCase {
    const char* label;
    Metadata meta;
    std::vector<int32> dims;
    std::string dimList;
    std::array<double, 4> corners; // as the grid must hold them: left, up, right, bottom
};

std::vector<OutputCase> outputCases()
{
    using kit::sampleMeta;
    std::vector<OutputCase> cases;

    Metadata world = sampleMeta("world", 5, 4, 1, 2, numtype::UINT8);
    world.bbox.values = BBox{-180, 90, 180, -90};
    cases.push_back({"geographic, one band", world, {4, 5}, "YDim,XDim",
                     {-180000000, 90000000, 180000000, -90000000}});

    const std::array<double, 4> packed = {-10030000, 50015000, -6030000, 47015000};
    cases.push_back({"BSQ", sampleMeta("bsq", 5, 4, 3, 0, numtype::INT16), {3, 4, 5}, "Band,YDim,XDim",
                     packed});
    cases.push_back({"BIL", sampleMeta("bil", 5, 4, 3, 1, numtype::FLOAT32), {4, 3, 5}, "YDim,Band,XDim",
                     packed});
    cases.push_back({"BIP float64", sampleMeta("bip64", 3, 2, 2, 2, numtype::FLOAT64), {2, 3, 2},
                     "YDim,XDim,Band", packed});
    cases.push_back({"four bands BIL uint32", sampleMeta("bil32", 2, 3, 4, 1, numtype::UINT32), {3, 4, 2},
                     "YDim,Band,XDim", packed});

    Metadata tenth = sampleMeta("tenth", 2, 2, 1, 0, numtype::UCHAR8);
    tenth.bbox.values = BBox{10.1, -0.25, 30.5, -45.25};
    cases.push_back({"minutes truncated", tenth, {2, 2}, "YDim,XDim",
                     {10005060, -15000, 30030000, -45015000}});

    Metadata utm = sampleMeta("utm_bip", 5, 4, 3, 2, numtype::UINT16);
    utm.projCode = gctp::UTM;
    utm.zoneCode = 33;
    utm.sphereCode = gctp::SPHERE_WGS_84;
    utm.originCode = 3;
    utm.pixRegCode = 1;
    utm.bbox.values = BBox{500000, 5000000, 500500, 4999600};
    utm.hasCorners = true;
    utm.corners = CORNERS_OUTER_EDGES;
    cases.push_back({"UTM BIP, corners in metres, outer edges", utm, {4, 5, 3}, "YDim,XDim,Band",
                     {500000, 5000000, 500500, 4999600}});

    // dimOrder is not consulted for one band, even outside 0..2.
    Metadata albers = sampleMeta("albers", 4, 3, 1, 7, numtype::INT32);
    albers.projCode = gctp::ALBERS;
    albers.sphereCode = gctp::SPHERE_GRS_1980;
    albers.originCode = 2;
    albers.pixRegCode = 0;
    const double params[16] = {6378140, 6356750, 29030000, 45030000, -96000000, 23000000,
                               1.5e6, -250, 0, 0, 0, 0, 0.125, 0, 0, 0};
    std::copy(params, params + 16, albers.projParam);
    albers.bbox.values = BBox{-2.5e6, 3.5e6, 2.5e6, -1.25e6};
    albers.hasCrs = true;
    albers.crs = "EPSG:5070";
    cases.push_back({"Albers with parameters, named", albers, {3, 4}, "YDim,XDim",
                     {-2.5e6, 3.5e6, 2.5e6, -1.25e6}});

    cases.push_back({"int8", sampleMeta("signed8", 3, 3, 1, 0, numtype::INT8), {3, 3}, "YDim,XDim", packed});
    cases.push_back({"char8 BSQ", sampleMeta("chars", 3, 1, 2, 0, numtype::CHAR8), {2, 1, 3},
                     "Band,YDim,XDim", packed});
    return cases;
}

} // namespace

TEST(GridloadOutput, EveryValueReadsBackThroughHdfEos)
{
    std::uint32_t seed = 1;
    for (const auto& c : outputCases()) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        const Metadata& m = c.meta;
        kit::RunResult run;
        const std::string raster = gridtest::loadPattern(dir, m, seed++, run);
        ASSERT_EQ(run.status, 0) << run.out;
        EXPECT_EQ(run.out, "buffer size : " + std::to_string(raster.size()) + "\n");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "in.raw.met", "out.hdf"}));

        GridContents g;
        readGrid(dir.file("out.hdf"), m.gridName, m.byteSize(), g);
        EXPECT_EQ(g.nGrids, 1);
        EXPECT_EQ(g.gridList, m.gridName);
        EXPECT_EQ(g.xdim, m.width);
        EXPECT_EQ(g.ydim, m.height);
        EXPECT_EQ(g.upLeft[0], c.corners[0]);
        EXPECT_EQ(g.upLeft[1], c.corners[1]);
        EXPECT_EQ(g.lowRight[0], c.corners[2]);
        EXPECT_EQ(g.lowRight[1], c.corners[3]);
        EXPECT_EQ(g.proj, m.projCode);
        // The library keeps a zone only for zoned projections (UTM, State Plane) and the
        // first 13 parameters only, which is all GCTP reads.
        if (m.projCode == gctp::UTM) {
            EXPECT_EQ(g.zone, m.zoneCode);
        }
        EXPECT_EQ(g.sphere, m.sphereCode);
        for (int i = 0; i < 13; ++i)
            EXPECT_EQ(g.params[i], m.projParam[i]) << "projParam " << i;
        EXPECT_EQ(g.origin, m.originCode);
        EXPECT_EQ(g.pixreg, m.pixRegCode);
        EXPECT_EQ(g.fieldList, m.gridName);
        EXPECT_EQ(g.dimList, c.dimList);
        EXPECT_EQ(g.dims, c.dims);
        EXPECT_EQ(g.rank, static_cast<int32>(c.dims.size()));
        EXPECT_EQ(g.bandSize, m.band >= 2 ? m.band : -1);
        EXPECT_EQ(g.ntype, m.dataType);
        EXPECT_EQ(g.compCode, HDFE_COMP_NONE);
        EXPECT_EQ(g.tileCode, HDFE_NOTILE);
        EXPECT_TRUE(g.data == raster) << "field bytes differ from the raw file";
        // A sidecar's crs names the grid and its field; without one the grid has no attribute.
        // Every grid says how its corners are read: without a corners line, the default.
        EXPECT_EQ(g.gridAttributes, m.hasCrs ? "crs,corners" : "corners");
        EXPECT_EQ(g.crs, m.hasCrs ? m.crs : "");
        EXPECT_EQ(g.fieldCrs, m.hasCrs ? m.crs : "");
        const std::string corners = m.hasCorners ? m.corners : "first-last-pixel";
        EXPECT_EQ(g.corners, corners);
        EXPECT_EQ(g.fieldCorners, corners);
    }
}

// A raw file longer than the raster is refused (GridloadCli's refusals); one of the raster's
// size replaces an earlier output.
TEST(GridloadOutput, RawFileReplacesExistingOutput)
{
    ScopedTempDir dir;
    Metadata m = kit::sampleMeta("longer", 4, 3, 2, 2, numtype::INT16);
    const std::string raster = kit::patternBytes(48, 7);
    kit::writeRawAndSidecar(dir.file("in.raw"), m, raster);
    writeFile(dir.file("out.hdf"), "an earlier output");

    auto run = gridtest::runGridload(dir.file("in.raw"), dir.file("out.hdf"));
    ASSERT_EQ(run.status, 0) << run.out;
    EXPECT_EQ(run.out, "buffer size : 48\n");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "in.raw.met", "out.hdf"}));

    GridContents g;
    readGrid(dir.file("out.hdf"), "longer", 2, g);
    EXPECT_EQ(g.dims, (std::vector<int32>{3, 4, 2}));
    EXPECT_TRUE(g.data == raster);
}

// The file depends only on the inputs and the output's base name: two runs in directories
// of other names and lengths, one given relative names, give the same bytes, and neither file
// names a directory.
TEST(GridloadOutput, SameInputsGiveTheSameBytesWhereverTheyAreWritten)
{
    ScopedTempDir one, two;
    ASSERT_EQ(::mkdir(two.file("a").c_str(), 0755), 0);
    ASSERT_EQ(::mkdir(two.file("a/much-longer-directory").c_str(), 0755), 0);
    const Metadata m = kit::sampleMeta("same", 6, 5, 2, 0, numtype::INT16);
    const std::string raster = kit::patternBytes(120, 11);
    kit::writeRawAndSidecar(one.file("in.raw"), m, raster);
    kit::writeRawAndSidecar(two.file("a/much-longer-directory/in.raw"), m, raster);

    auto first = gridtest::runGridload(one.file("in.raw"), one.file("out.hdf"));
    ASSERT_EQ(first.status, 0) << first.out;
    auto second = kit::runProgram("/bin/sh", {"sh", "-c", "cd \"$1\" && exec \"$0\" in.raw out.hdf", GRIDLOAD_PATH,
                                              two.file("a/much-longer-directory")});
    ASSERT_EQ(second.status, 0) << second.out;
    const std::string bytes = readFile(one.file("out.hdf"));
    EXPECT_TRUE(bytes == readFile(two.file("a/much-longer-directory/out.hdf"))) << "the files differ";
    EXPECT_EQ(bytes.find(one.path()), std::string::npos);
    EXPECT_EQ(bytes.find("much-longer-directory"), std::string::npos);
    EXPECT_EQ(bytes.find(".tmp-"), std::string::npos);
}

// The driver returns instead of exiting and keeps no state between runs, so it can be run
// again and again in one process.
TEST(GridloadOutput, DriverRunsRepeatedlyInProcess)
{
    ScopedTempDir dir;
    const std::string raster = kit::patternBytes(20, 3);
    kit::writeRawAndSidecar(dir.file("in.raw"), kit::sampleMeta("again", 5, 4, 1, 0, numtype::UINT8),
                           raster);
    for (int i = 0; i < 3; ++i) {
        testing::internal::CaptureStdout();
        int ok = gridload(dir.file("in.raw"), dir.file("out.hdf"));
        int missing = gridload(dir.file("none.raw"), dir.file("out.hdf"));
        int usage = gridloadMain({"prog", "only-one"});
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(ok, 0);
        EXPECT_EQ(missing, -1);
        EXPECT_EQ(usage, -1);
        EXPECT_EQ(out, "buffer size : 20\n"
                       "Failed to read metadata file \"" + dir.file("none.raw") + ".met\".\n"
                       "Usage: prog <Binary File Name> <HDF-EOS File Name>\n");
        GridContents g;
        readGrid(dir.file("out.hdf"), "again", 1, g);
        EXPECT_TRUE(g.data == raster);
    }
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "in.raw.met", "out.hdf"}));
}

namespace {

// Runs the driver in this process; its output goes to `out`.
int loadInProcess(const std::string& raw, const std::string& hdf, std::int64_t slabBytes,
                  std::string& out)
{
    testing::internal::CaptureStdout();
    const int rc = gridload(raw, hdf, slabBytes);
    out = testing::internal::GetCapturedStdout();
    return rc;
}

// Bytes this process has handed to write() and its kind so far, or -1 where the kernel
// does not count them.
std::int64_t bytesWrittenSoFar()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    std::int64_t value = -1;
    while (io >> key >> value)
        if (key == "wchar:")
            return value;
    return -1;
}

} // namespace

// Every number type in every band order, one band and several, written in slabs that do
// not divide the rows evenly: the file is byte for byte the one that a single write of the
// whole field gives, and both readers see the raster.
TEST(GridloadOutput, SlabsGiveTheFileOfOneWholeWrite)
{
    const std::string gdalinfo = kit::gdalProgram("gdalinfo");
    const int types[] = {numtype::UCHAR8, numtype::CHAR8, numtype::FLOAT32, numtype::FLOAT64,
                         numtype::INT8,   numtype::UINT8, numtype::INT16,   numtype::UINT16,
                         numtype::INT32,  numtype::UINT32};
    const struct {
        int band, dimOrder;
    } orders[] = {{1, 0}, {3, 0}, {3, 1}, {2, 2}};
    std::uint32_t seed = 40;
    for (int type : types)
        for (const auto& o : orders) {
            const Metadata m = kit::sampleMeta("slabs", 7, 10, o.band, o.dimOrder, type);
            SCOPED_TRACE("dataType " + std::to_string(type) + ", " + std::to_string(o.band) +
                         " bands, dimOrder " + std::to_string(o.dimOrder));
            ScopedTempDir dir;
            const std::string raw = dir.file("in.raw"), hdf = dir.file("out.hdf");
            const std::string raster = kit::patternBytes(size_t(70) * o.band * m.byteSize(), seed++);
            kit::writeRawAndSidecar(raw, m, raster);

            // Three rows and one sample: 10 rows make four slabs, the last of one row.
            const int rowSamples = o.dimOrder == 0 ? 7 : 7 * o.band;
            const std::int64_t slabBytes = (3 * rowSamples + 1) * m.byteSize();
            ASSERT_EQ(planSlabs(fieldShapeOf(m), m.byteSize(), slabBytes).count,
                      o.dimOrder == 0 ? 4 * o.band : 4);

            std::string out;
            ASSERT_EQ(loadInProcess(raw, hdf, std::numeric_limits<std::int64_t>::max(), out), 0) << out;
            const std::string whole = readFile(hdf);
            ASSERT_EQ(loadInProcess(raw, hdf, slabBytes, out), 0) << out;
            EXPECT_EQ(out, "buffer size : " + std::to_string(raster.size()) + "\n");
            EXPECT_TRUE(readFile(hdf) == whole)
                << "the file differs from that of one whole write";

            GridContents g;
            readGrid(hdf, m.gridName, m.byteSize(), g);
            EXPECT_TRUE(g.data == raster) << "field bytes differ from the raw file";
            if (!gdalinfo.empty()) {
                const std::string pixels = kit::gdalRaw(kit::gridSubdataset(hdf, m.gridName), "BSQ",
                                                        dir.file("pixels.img"));
                EXPECT_TRUE(pixels == kit::toBandSequential(raster, 7, 10, o.band, o.dimOrder,
                                                            m.byteSize()))
                    << "GDAL's pixels differ from the raw file";
            }
        }
    EXPECT_EQ(seed, 80u);
}

// A raw file that cannot be read at an offset (a named pipe) is read in sequence, which is
// the order of the slabs; one that ends early fails at the slab it ends in.
TEST(GridloadOutput, RawFileFromAPipeIsReadInSequence)
{
    static const struct {
        const char* label;
        size_t sent;   // bytes the writer puts into the pipe, of the raster's 924
        int status;
    } cases[] = {
        {"whole raster", 924, 0},
        {"ends in the third of five slabs", 500, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        const std::string raw = dir.file("in.raw"), hdf = dir.file("out.hdf");
        const Metadata m = kit::sampleMeta("piped", 11, 14, 3, 1, numtype::INT16);   // 924 bytes
        ASSERT_TRUE(Metadata(m).write(raw + ".met"));
        ASSERT_EQ(::mkfifo(raw.c_str(), 0600), 0);
        const std::string raster = kit::patternBytes(924, 8);
        std::thread writer([&] {
            std::ofstream pipe(raw, std::ios::binary);
            pipe.write(raster.data(), static_cast<std::streamsize>(c.sent));
        });
        std::string out;
        const int rc = loadInProcess(raw, hdf, 3 * 66 * 2, out);   // three rows a slab
        writer.join();
        EXPECT_EQ(rc, c.status) << out;
        if (c.status != 0) {
            EXPECT_EQ(out, "buffer size : 924\nFailed to Writing data field piped\n");
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "in.raw.met"}));
            continue;
        }
        GridContents g;
        readGrid(hdf, "piped", 2, g);
        EXPECT_TRUE(g.data == raster);
    }
}

// Without fill values the library writes each byte of the field once, by the slabs; with
// them, the first slab would make it write the whole field first.
TEST(GridloadOutput, EveryByteOfTheFieldIsWrittenOnce)
{
    if (bytesWrittenSoFar() < 0)
        GTEST_SKIP() << "/proc/self/io does not count this process's writes";
    ScopedTempDir dir;
    const std::string raw = dir.file("in.raw"), hdf = dir.file("out.hdf");
    const Metadata m = kit::sampleMeta("once", 512, 512, 4, 0, numtype::INT16);   // 2 MiB
    const std::string raster = kit::patternBytes(size_t(512) * 512 * 4 * 2, 5);
    kit::writeRawAndSidecar(raw, m, raster);

    std::string out;
    const std::int64_t before = bytesWrittenSoFar();
    ASSERT_EQ(loadInProcess(raw, hdf, 64 * 1024, out), 0) << out;
    const std::int64_t written = bytesWrittenSoFar() - before;
    const std::int64_t fileSize = static_cast<std::int64_t>(readFile(hdf).size());
    EXPECT_GE(written, std::int64_t(raster.size()));
    // What HDF4 adds around the field is written once more at most, while it closes.
    EXPECT_LE(written, std::int64_t(raster.size()) + 2 * (fileSize - std::int64_t(raster.size())))
        << "file of " << fileSize << " bytes";
}

namespace {

template <typename T>
std::string sampleBytes(T v)
{
    return std::string(reinterpret_cast<const char*>(&v), sizeof v);
}

} // namespace

// The sidecar's fill value becomes the field's, as a value of the field's own type; a
// sidecar without one gives a field without one.
TEST(GridloadOutput, FillValueReadsBackThroughHdfEos)
{
    const double NaN = std::numeric_limits<double>::quiet_NaN();
    static const struct {
        const char* label;
        int type;
        bool has;
        double value;
        std::string bytes;   // the sample GDgetfillvalue gives
    } cases[] = {
        {"uint8 255", numtype::UINT8, true, 255, sampleBytes<std::uint8_t>(255)},
        {"int16 -9999", numtype::INT16, true, -9999, sampleBytes<std::int16_t>(-9999)},
        {"int32 lowest", numtype::INT32, true, -2147483648.0, sampleBytes<std::int32_t>(INT32_MIN)},
        {"uint32 highest", numtype::UINT32, true, 4294967295.0, sampleBytes<std::uint32_t>(UINT32_MAX)},
        {"float32 -3.4e38", numtype::FLOAT32, true, -3.4e38, sampleBytes<float>(-3.4e38f)},
        {"float64 1e-300", numtype::FLOAT64, true, 1e-300, sampleBytes<double>(1e-300)},
        {"float32 NaN", numtype::FLOAT32, true, NaN, ""},
        {"float64 NaN", numtype::FLOAT64, true, NaN, ""},
        {"none", numtype::INT16, false, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        Metadata m = kit::sampleMeta("filled", 4, 3, 2, 1, c.type);
        m.hasFillValue = c.has;
        m.fillValue = c.value;
        kit::RunResult run;
        const std::string raster = gridtest::loadPattern(dir, m, 3, run);
        ASSERT_EQ(run.status, 0) << run.out;

        const std::string path = dir.file("out.hdf");
        int32 fid = GDopen(const_cast<char*>(path.c_str()), DFACC_READ);
        ASSERT_NE(fid, -1);
        int32 gid = GDattach(fid, const_cast<char*>("filled"));
        EXPECT_NE(gid, -1);
        char fill[8] = {};
        const intn rc = GDgetfillvalue(gid, const_cast<char*>("filled"), fill);
        GDdetach(gid);
        GDclose(fid);

        if (!c.has) {
            EXPECT_EQ(rc, -1) << "a fill value where the sidecar has none";
            continue;
        }
        ASSERT_EQ(rc, 0);
        if (std::isnan(c.value)) {
            float f;
            double d;
            std::memcpy(&f, fill, sizeof f);
            std::memcpy(&d, fill, sizeof d);
            EXPECT_TRUE(c.type == numtype::FLOAT32 ? std::isnan(f) : std::isnan(d));
        } else {
            EXPECT_EQ(std::string(fill, c.bytes.size()), c.bytes);
        }
        GridContents g;
        readGrid(path, "filled", m.byteSize(), g);
        EXPECT_TRUE(g.data == raster);
    }
}

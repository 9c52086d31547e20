// rastdump reads a GeoTIFF as GDAL reads the same path: the coordinate system by every key GDAL
// uses (ESRI's PE strings, citations, the model type), the files beside it that GDAL reads
// (.aux.xml, world files) and nodata however it is spelled. GDAL's reading of each input,
// written by GDAL wherever GDAL can write it, is the oracle; what rastdump cannot read as GDAL
// does is refused with the reason.
#include "gdal.h"
#include "gdal_expect.h"
#include "rastdump_test_util.h"
#include "rasters.h"

#include <gtest/gtest.h>

#include <geo_normalize.h>
#include <geotiffio.h>
#include <tiffio.h>

#include <cstdio>
#include <functional>
#include <limits>

using namespace rdtest;
using kit::readFile;
using kit::runProgram;
using kit::writeFile;

namespace {

// One band of bytes holding every value from 0 to 250.
GeoTiffDesc byteSource()
{
    GeoTiffDesc s;
    s.width = 64, s.height = 48, s.rowsPerStrip = 48;
    for (uint32_t i = 0; i < s.width * s.height; ++i)
        s.pixels += static_cast<char>(i % 251);
    return s;
}

// One band of floats with infinities, NaN and 1 among them.
GeoTiffDesc floatSource()
{
    GeoTiffDesc s;
    s.width = 64, s.height = 48, s.rowsPerStrip = 48, s.bits = 32, s.sampleFormat = 3;
    for (uint32_t i = 0; i < s.width * s.height; ++i) {
        const float v = i % 97 == 0   ? -std::numeric_limits<float>::infinity()
                        : i % 89 == 0 ? std::numeric_limits<float>::infinity()
                        : i % 83 == 0 ? std::numeric_limits<float>::quiet_NaN()
                        : i % 79 == 0 ? 1.0f
                                      : static_cast<float>(i) * 0.25f - 300;
        s.pixels.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
    return s;
}

std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const std::vector<std::string> kGeographic = {"-a_srs", "EPSG:4326", "-a_ullr", "10", "50", "10.64", "49.52"};
const std::vector<std::string> kUtm = {"-a_srs", "EPSG:32633", "-a_ullr", "500000", "5200000", "506400", "5195200"};

// The sidecar's lines but its checksum and those that start with `skip`.
std::vector<std::string> linesBut(const std::vector<std::string>& met, const std::string& skip)
{
    std::vector<std::string> out;
    for (const std::string& l : met)
        if (l.compare(0, skip.size(), skip) != 0 && l.compare(0, 5, "xxh3=") != 0)
            out.push_back(l);
    return out;
}

// GDAL's coordinate system of a file as PROJ parameters, "" where it reads none on the Earth.
std::string gdalProj4(const std::string& tif)
{
    return kit::gdalPlacement(tif).proj4;
}

// The projected keys of a user-defined projection on WGS 84.
GeoTiffDesc userProjection(int method, std::vector<std::pair<int, double>> parameters, int gcs = 4326)
{
    GeoTiffDesc s;
    s.georef = GeoTiffDesc::Projected;
    s.pcs = KvUserDefined;
    s.tiepoint[3] = 500000, s.tiepoint[4] = 4200000, s.scale[0] = s.scale[1] = 30;
    s.shortKeys = {{GeographicTypeGeoKey, gcs}, {ProjectionGeoKey, KvUserDefined}, {ProjCoordTransGeoKey, method},
                   {ProjLinearUnitsGeoKey, Linear_Meter}};
    s.doubleKeys = std::move(parameters);
    return s;
}

GeoTiffDesc mercatorKeys()
{
    return userProjection(CT_Mercator, {{ProjNatOriginLatGeoKey, 0}, {ProjNatOriginLongGeoKey, 0},
                                        {ProjScaleAtNatOriginGeoKey, 1}, {ProjFalseEastingGeoKey, 0},
                                        {ProjFalseNorthingGeoKey, 0}});
}

GeoTiffDesc albersKeys()
{
    return userProjection(CT_AlbersEqualArea,
                          {{ProjStdParallel1GeoKey, 29.5}, {ProjStdParallel2GeoKey, 45.5}, {ProjFalseOriginLongGeoKey, -96},
                           {ProjFalseOriginLatGeoKey, 23}, {ProjFalseEastingGeoKey, 0}, {ProjFalseNorthingGeoKey, 0}},
                          4269);
}

// A GeoTIFF GDAL writes from `src` with `options`, as dir/in.tif.
void gdalWrites(const ScopedTempDir& dir, const GeoTiffDesc& src, const std::vector<std::string>& options,
                const std::string& name = "in.tif")
{
    kit::writeGeoTiff(dir.file("src.tif"), src);
    const auto made = kit::gdalTranslate(options, dir.file("src.tif"), dir.file(name));
    ASSERT_EQ(made.status, 0) << made.err;
    std::remove(dir.file("src.tif").c_str());
}

} // namespace

// ESRI software writes web Mercator as user-defined keys (model type 32767, Mercator on WGS 84)
// with its WKT in the citation, which GDAL reads as EPSG 3857: every spelling gives the grid
// of that code, named by it where PROJ identifies the WKT as it.
TEST(RastdumpGdalReading, EsriWebMercatorIsTheGridOfEpsg3857)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    ScopedTempDir base;
    const std::string prj = base.file("web-mercator.prj");
    writeFile(prj, "PROJCS[\"WGS_1984_Web_Mercator_Auxiliary_Sphere\",GEOGCS[\"GCS_WGS_1984\",DATUM[\"D_WGS_1984\","
                   "SPHEROID[\"WGS_1984\",6378137.0,298.257223563]],PRIMEM[\"Greenwich\",0.0],UNIT[\"Degree\","
                   "0.0174532925199433]],PROJECTION[\"Mercator_Auxiliary_Sphere\"],PARAMETER[\"False_Easting\",0.0],"
                   "PARAMETER[\"False_Northing\",0.0],PARAMETER[\"Central_Meridian\",0.0],"
                   "PARAMETER[\"Standard_Parallel_1\",0.0],PARAMETER[\"Auxiliary_Sphere_Type\",0.0],"
                   "UNIT[\"Meter\",1.0]]");
    const std::vector<std::string> metres = {"-a_ullr", "1000000", "6000000", "1064000", "5952000"};
    const struct {
        const char* label;
        std::vector<std::string> srs;
        const char* crs;   // the sidecar's crs line, or "<missing>"
    } cases[] = {
        {"ESRI:102100", {"-a_srs", "ESRI:102100"}, "EPSG:3857"},
        {"ESRI:102113", {"-a_srs", "ESRI:102113"}, "<missing>"},
        {"a .prj of Mercator_Auxiliary_Sphere", {"-a_srs", prj}, "EPSG:3857"},
        {"the PROJ string of a sphere with null grids",
         {"-a_srs", "+proj=merc +a=6378137 +b=6378137 +lat_ts=0 +lon_0=0 +x_0=0 +y_0=0 +k=1 +units=m +nadgrids=@null "
                    "+wktext +no_defs"},
         "EPSG:3857"},
        {"EPSG:3857 in ESRI's flavour of keys", {"-a_srs", "EPSG:3857", "-co", "GEOTIFF_KEYS_FLAVOR=ESRI_PE"},
         "EPSG:3857"},
    };
    ScopedTempDir twin;
    gdalWrites(twin, byteSource(), with({"-a_srs", "EPSG:3857"}, metres));
    const Result want = [&] {
        Result r;
        const Conversion c = convert(twin.file("in.tif"), twin.file("out.raw"), false);
        r.rc = c.outcome.code;
        r.met = kit::readLines(twin.file("out.raw.met"));
        r.raw = readFile(twin.file("out.raw"));
        return r;
    }();
    ASSERT_EQ(want.rc, RD_OK);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        gdalWrites(dir, byteSource(), with(c.srs, metres));
        ASSERT_NE(gdalProj4(dir.file("in.tif")).find("+proj=merc +a=6378137 +b=6378137"), std::string::npos)
            << "GDAL reads web Mercator";
        const Conversion r = convert(dir.file("in.tif"), dir.file("out.raw"), false);
        ASSERT_EQ(r.outcome.code, RD_OK) << r.outcome.reason;
        const auto met = kit::readLines(dir.file("out.raw.met"));
        expectPlacedAsGdalReads(dir.file("in.tif"), met);
        EXPECT_EQ(linesBut(met, "crs="), linesBut(want.met, "crs="));
        EXPECT_EQ(metValue(met, "crs"), c.crs);
        EXPECT_TRUE(readFile(dir.file("out.raw")) == want.raw);
    }
}

// Projections ESRI names that have no GeoTIFF code reach GDAL only as WKT: refused with the
// method's name, never taken as geographic coordinates.
TEST(RastdumpGdalReading, EsriProjectionsNoGridHoldsAreRefusedByTheirMethod)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const std::string reproject = "; reproject it first: gdalwarp -t_srs EPSG:4326 in.tif out.tif";
    const struct {
        const char* srs;
        const char* gdalSays;
        std::string reason;
    } cases[] = {
        {"ESRI:54030", "+proj=robin",
         "user-defined \"World_Robinson\" uses the projection method Robinson, whose GCTP formulas in Debian's "
         "HDF-EOS2 place points up to 2200 km from where GDAL and PROJ put them" + reproject},
        {"ESRI:54016", "+proj=gall",
         "user-defined \"World_Gall_Stereographic\" uses the projection method Gall Stereographic, which a grid "
         "cannot hold" + reproject},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.srs);
        ScopedTempDir dir;
        gdalWrites(dir, byteSource(), {"-a_srs", c.srs, "-a_ullr", "1000000", "6000000", "1064000", "5952000"});
        EXPECT_NE(gdalProj4(dir.file("in.tif")).find(c.gdalSays), std::string::npos);
        const Conversion r = convert(dir.file("in.tif"), dir.file("out.raw"), false);
        EXPECT_EQ(r.outcome.code, RD_BAD_PROJECTION);
        EXPECT_EQ(r.outcome.reason, c.reason);
        EXPECT_FALSE(kit::fileExists(dir.file("out.raw.met")));
    }
}

// Without a model type GDAL makes the model projected for a projected system's code and
// nothing else: any other keys are a local system to it, which no grid places on the Earth.
TEST(RastdumpGdalReading, ModelTypeAsGdalDecidesIt)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const std::string local = "a local coordinate system of ";
    const std::string noCode = " and no projected coordinate system code, which GDAL does not place on the Earth";
    auto utm = [](int model) {
        GeoTiffDesc s;
        s.georef = GeoTiffDesc::Projected;
        s.pcs = 32633;
        s.tiepoint[3] = 500000, s.tiepoint[4] = 4200000, s.scale[0] = s.scale[1] = 30;
        s.shortKeys = {{GTModelTypeGeoKey, model}};
        return s;
    };
    const struct {
        const char* label;
        GeoTiffDesc desc;
        int rc;
        std::string reason;
    } cases[] = {
        {"WGS 84's code, user-defined model type", [] {
             GeoTiffDesc s;
             s.shortKeys = {{GTModelTypeGeoKey, KvUserDefined}};
             return s;
         }(), RD_BAD_MODEL, local + "a user-defined model type or none" + noCode},
        {"WGS 84's code, model type 0", [] {
             GeoTiffDesc s;
             s.shortKeys = {{GTModelTypeGeoKey, 0}};
             return s;
         }(), RD_BAD_MODEL, local + "model type 0" + noCode},
        {"a UTM projection's code without a projected system's", [] {
             GeoTiffDesc s = userProjection(CT_TransverseMercator, {});
             s.shortKeys = {{GTModelTypeGeoKey, KvUserDefined}, {GeographicTypeGeoKey, 4326}, {ProjectionGeoKey, 16033}};
             return s;
         }(), RD_BAD_MODEL, local + "a user-defined model type or none" + noCode},
        {"UTM 33N's code, model type 7", utm(7), RD_BAD_MODEL, local + "model type 7" + noCode},
        {"UTM 33N's code, user-defined model type", utm(KvUserDefined), RD_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        const Result r = convertFixture(dir, c.desc, false);
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.reason, c.reason);
        if (c.rc == RD_OK) {
            expectPlacedAsGdalReads(dir.file("in.tif"), r.met);
        } else {
            EXPECT_EQ(gdalProj4(dir.file("in.tif")), "") << "GDAL places it on the Earth";
        }
    }
}

// GDAL reads a projected system's citation for more than its name: a web Mercator's name puts
// that projection in place of the keys, a State Plane zone another, a linear unit the unit key's
// place. Where the keys say the same, the file is read as GDAL reads it; otherwise refused.
TEST(RastdumpGdalReading, CitationsGdalReadsInPlaceOfTheKeys)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    auto cited = [](GeoTiffDesc s, int key, const std::string& text) {
        s.asciiKeys = {{key, text}};
        return s;
    };
    GeoTiffDesc utmCode;
    utmCode.georef = GeoTiffDesc::Projected;
    utmCode.pcs = 32633;
    utmCode.tiepoint[3] = 500000, utmCode.tiepoint[4] = 4200000, utmCode.scale[0] = utmCode.scale[1] = 30;
    const GeoTiffDesc tm = userProjection(CT_TransverseMercator,
                                          {{ProjNatOriginLatGeoKey, 0}, {ProjNatOriginLongGeoKey, 15},
                                           {ProjScaleAtNatOriginGeoKey, 0.9996}, {ProjFalseEastingGeoKey, 500000},
                                           {ProjFalseNorthingGeoKey, 0}});
    const std::string keys = "; readers take one or the other";
    const struct {
        const char* label;
        GeoTiffDesc desc;
        const char* gdalSays;   // in GDAL's PROJ parameters
        int rc;
        std::string reason;
    } cases[] = {
        {"web Mercator by ESRI's name", cited(mercatorKeys(), PCSCitationGeoKey, "WGS_1984_Web_Mercator"),
         "+a=6378137 +b=6378137", RD_OK, ""},
        {"by Google's name", cited(mercatorKeys(), PCSCitationGeoKey, "Google Maps Global Mercator"),
         "+a=6378137 +b=6378137", RD_OK, ""},
        {"by ESRI's name in the general citation", cited(mercatorKeys(), GTCitationGeoKey, "WGS_1984_Web_Mercator"),
         "+a=6378137 +b=6378137", RD_OK, ""},
        {"web Mercator's name over transverse Mercator keys", cited(tm, PCSCitationGeoKey, "WGS_1984_Web_Mercator"),
         "+proj=merc", RD_BAD_PROJECTION,
         "its citation names \"WGS_1984_Web_Mercator\", which GDAL reads as web Mercator (EPSG 3857) in place of its "
         "projection keys, and the keys describe another projection" + keys},
        {"a State Plane zone over Albers keys", cited(albersKeys(), PCSCitationGeoKey, "State Plane Zone 3101 NAD = 83"),
         "+proj=tmerc", RD_BAD_PROJECTION,
         "its citation (\"State Plane Zone 3101 NAD = 83\") names a State Plane zone, which GDAL reads in place of "
         "its projection keys" + keys},
        {"feet over a metre key", cited(albersKeys(), PCSCitationGeoKey, "LUnits = feet"), "+units=us-ft", RD_BAD_UNIT,
         "its citation gives the linear unit as \"feet\", which GDAL takes in place of the unit key" + keys},
        {"feet beside UTM 33N's code", cited(utmCode, GTCitationGeoKey, "LUnits = feet"), "+units=us-ft", RD_BAD_UNIT,
         "its citation gives the linear unit as \"feet\", which GDAL takes in place of the unit key" + keys},
        {"metres over a metre key", cited(albersKeys(), PCSCitationGeoKey, "PCS Name = my albers|LUnits = meters|"),
         "+units=m", RD_OK, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        const Result r = convertFixture(dir, c.desc, false);
        EXPECT_NE(gdalProj4(dir.file("in.tif")).find(c.gdalSays), std::string::npos) << gdalProj4(dir.file("in.tif"));
        EXPECT_EQ(r.rc, c.rc);
        EXPECT_EQ(r.reason, c.reason);
        if (c.rc != RD_OK)
            continue;
        expectPlacedAsGdalReads(dir.file("in.tif"), r.met);
        // The sphere GDAL reads the web Mercator on.
        if (std::string(c.gdalSays) == "+a=6378137 +b=6378137") {
            EXPECT_EQ(metValue(r.met, "sphereCode"), "-1");
            EXPECT_EQ(metValue(r.met, "projParam[0]"), "6378137");
            EXPECT_EQ(metValue(r.met, "projParam[1]"), "0");
        }
    }
}

// GDAL keeps what a TIFF profile has no tags for in an .aux.xml beside it, and reads its
// nodata, geotransform and coordinate system in place of the GeoTIFF's own: so does rastdump.
// One that holds nothing of the kind (statistics) changes nothing.
TEST(RastdumpGdalReading, AuxXmlIsReadInPlaceOfTheGeoTiffsOwn)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    // The .aux.xml GDAL writes for a copy with `options` in the TIFF profile without any
    // georeferencing tag, moved beside dir/in.tif.
    auto auxXmlOf = [](const ScopedTempDir& dir, const std::vector<std::string>& options) {
        ScopedTempDir other;
        gdalWrites(other, byteSource(), with({"-co", "PROFILE=BASELINE"}, options));
        ASSERT_EQ(std::rename(other.file("in.tif.aux.xml").c_str(), dir.file("in.tif.aux.xml").c_str()), 0);
    };
    const struct {
        const char* label;
        std::function<void(const ScopedTempDir&)> arrange;
        const char* fillValue;   // the sidecar's, or "<missing>"
        const char* projCode;
    } cases[] = {
        {"all of it in the .aux.xml",
         [](const ScopedTempDir& dir) {
             gdalWrites(dir, byteSource(), with({"-co", "PROFILE=BASELINE", "-a_nodata", "7"}, kUtm));
         },
         "7", "1"},
        {"nodata in the .aux.xml",
         [](const ScopedTempDir& dir) {
             gdalWrites(dir, byteSource(), with({"-co", "PROFILE=GeoTIFF", "-a_nodata", "9"}, kGeographic));
         },
         "9", "0"},
        {"geotransform and nodata in place of the tags'",
         [&](const ScopedTempDir& dir) {
             gdalWrites(dir, byteSource(), with(kGeographic, {"-a_nodata", "250"}));
             auxXmlOf(dir, {"-a_srs", "EPSG:4326", "-a_ullr", "20", "60", "20.64", "59.52", "-a_nodata", "7"});
         },
         "7", "0"},
        {"a coordinate system in place of the keys'",
         [&](const ScopedTempDir& dir) {
             gdalWrites(dir, byteSource(), kGeographic);
             auxXmlOf(dir, kUtm);
         },
         "<missing>", "1"},
        {"statistics only",
         [](const ScopedTempDir& dir) {
             gdalWrites(dir, byteSource(), with(kGeographic, {"-a_nodata", "3"}));
             const auto stats = runProgram(kit::gdalProgram("gdalinfo"), {"gdalinfo", "-stats", dir.file("in.tif")});
             ASSERT_EQ(stats.status, 0) << stats.err;
             ASSERT_TRUE(kit::fileExists(dir.file("in.tif.aux.xml")));
         },
         "3", "0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        c.arrange(dir);
        if (HasFatalFailure())
            return;
        const Conversion r = convert(dir.file("in.tif"), dir.file("out.raw"), false);
        ASSERT_EQ(r.outcome.code, RD_OK) << r.outcome.reason;
        EXPECT_EQ(r.notes, std::vector<std::string>{});
        const auto met = kit::readLines(dir.file("out.raw.met"));
        expectPlacedAsGdalReads(dir.file("in.tif"), met);
        expectNodataAsGdalReads(dir.file("in.tif"), dir.file("out.raw"), dir.file("mask.bin"));
        EXPECT_EQ(metValue(met, "fillValue"), c.fillValue);
        EXPECT_EQ(metValue(met, "projCode"), c.projCode);
    }
}

// What GDAL reads beside a GeoTIFF and rastdump cannot take as GDAL does is refused with the
// file and the reason, and nothing is written: ground control points and an unreadable
// coordinate system in an .aux.xml, its axes mapped latitude first, nodata for some bands only,
// a MapInfo .tab where the tags place nothing, an .aux of the older binary kind.
TEST(RastdumpGdalReading, SideFilesRastdumpCannotTakeAreRefused)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    auto moveAuxXml = [](const ScopedTempDir& from, const ScopedTempDir& to) {
        ASSERT_EQ(std::rename(from.file("in.tif.aux.xml").c_str(), to.file("in.tif.aux.xml").c_str()), 0);
    };
    const struct {
        const char* label;
        std::function<void(const ScopedTempDir&)> arrange;
        std::string reason;     // after the directory's path, where a name begins with "/"
        const char* gdalUses;   // what gdalinfo shows of GDAL reading the side file
        const char* gdalLacks;  // and what it leaves out then, or ""
    } cases[] = {
        {"ground control points in the .aux.xml",
         [&](const ScopedTempDir& dir) {
             gdalWrites(dir, byteSource(), kGeographic);
             ScopedTempDir other;
             gdalWrites(other, byteSource(),
                        {"-co", "PROFILE=BASELINE", "-a_srs", "EPSG:4326", "-gcp", "0", "0", "10", "50", "-gcp", "64",
                         "0", "11", "50", "-gcp", "0", "48", "10", "49"});
             moveAuxXml(other, dir);
         },
         "/in.tif.aux.xml beside it holds ground control points, which GDAL reads in place of the GeoTIFF's "
         "georeferencing; they place the raster only through warping (gdalwarp)",
         "GCP[  0]", "Origin = "},
        {"a coordinate system no reader knows in the .aux.xml",
         [](const ScopedTempDir& dir) {
             gdalWrites(dir, byteSource(), kGeographic);
             writeFile(dir.file("in.tif.aux.xml"), "<PAMDataset>\n  <SRS>no such system</SRS>\n</PAMDataset>\n");
         },
         "the coordinate system in /in.tif.aux.xml is no coordinate system PROJ can read (\"no such system\")",
         "in.tif.aux.xml", "Coordinate System is:"},
        {"axes of the .aux.xml's system mapped latitude first",
         [&](const ScopedTempDir& dir) {
             gdalWrites(dir, byteSource(), kGeographic);
             ScopedTempDir other;
             gdalWrites(other, byteSource(), with({"-co", "PROFILE=BASELINE"}, kGeographic));
             std::string xml = readFile(other.file("in.tif.aux.xml"));
             const size_t at = xml.find("dataAxisToSRSAxisMapping=\"2,1\"");
             ASSERT_NE(at, std::string::npos);
             xml.replace(at, 30, "dataAxisToSRSAxisMapping=\"1,2\"");
             writeFile(dir.file("in.tif.aux.xml"), xml);
         },
         "the coordinate system in /in.tif.aux.xml maps the raster's axes to its own as 1,2, which does not make x "
         "run east and y north",
         "Data axis to CRS axis mapping: 1,2", ""},
        {"nodata in the .aux.xml for one band of two",
         [](const ScopedTempDir& dir) {
             GeoTiffDesc two = byteSource();
             two.samples = 2;
             two.pixels += two.pixels;
             gdalWrites(dir, two, kGeographic);
             writeFile(dir.file("in.tif.aux.xml"), "<PAMDataset>\n  <PAMRasterBand band=\"1\">\n    "
                                                   "<NoDataValue>5</NoDataValue>\n  </PAMRasterBand>\n</PAMDataset>\n");
         },
         "band 1 has nodata value 5 in /in.tif.aux.xml and band 2 none, as GDAL reads them; a grid holds one fill "
         "value for all bands",
         "NoData Value=5", ""},
        {"a MapInfo .tab where the tags place nothing",
         [](const ScopedTempDir& dir) {
             gdalWrites(dir, byteSource(), kGeographic);
             kit::setDoublesTag(dir.file("in.tif"), TIFFTAG_GEOPIXELSCALE, {});
             kit::setDoublesTag(dir.file("in.tif"), TIFFTAG_GEOTIEPOINTS, {});
             writeFile(dir.file("in.tab"), "!table\n!version 300\n!charset WindowsLatin1\n\nDefinition Table\n"
                                           "  File \"in.tif\"\n  Type \"RASTER\"\n"
                                           "  (10,50) (0,0) Label \"Pt 1\",\n  (10.64,50) (64,0) Label \"Pt 2\",\n"
                                           "  (10,49.52) (0,48) Label \"Pt 3\"\n  CoordSys Earth Projection 1, 104\n");
         },
         "GDAL places the raster by the MapInfo file /in.tab beside it, which rastdump does not read; no pixel scale "
         "and tiepoint, nor a transformation matrix, place the raster",
         "in.tab", ""},
        {"an .aux of the older binary kind",
         [](const ScopedTempDir& dir) {
             gdalWrites(dir, byteSource(), kGeographic);
             gdalWrites(dir, byteSource(), with({"-of", "HFA", "-co", "AUX=YES", "-co", "DEPENDENT_FILE=in.tif"}, kUtm),
                        "in.aux");
         },
         "GDAL reads georeferencing and nodata from /in.aux beside it (an .aux of the older binary kind), which "
         "rastdump does not read; fold it into a copy first: gdal_translate in.tif out.tif",
         "in.aux", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        c.arrange(dir);
        if (HasFatalFailure())
            return;
        const auto info = runProgram(kit::gdalProgram("gdalinfo"), {"gdalinfo", dir.file("in.tif")});
        EXPECT_NE(info.out.find(c.gdalUses), std::string::npos) << info.out;
        if (*c.gdalLacks) {
            EXPECT_EQ(info.out.find(c.gdalLacks), std::string::npos) << info.out;
        }
        const Conversion r = convert(dir.file("in.tif"), dir.file("out.raw"), false);
        EXPECT_EQ(r.outcome.code, RD_SIDE_FILE);
        std::string reason = c.reason[0] == '/' ? dir.path() + c.reason : c.reason;
        for (size_t at = reason.find(" /"); at != std::string::npos; at = reason.find(" /", at + 2))
            reason.insert(at + 1, dir.path());
        EXPECT_EQ(r.outcome.reason, reason);
        EXPECT_FALSE(kit::fileExists(dir.file("out.raw.met")));
    }
}

// A world file places the raster where the GeoTIFF has keys but no georeferencing tags, by
// any of the names GDAL looks for, and counts for nothing beside tags.
TEST(RastdumpGdalReading, WorldFileGivesTheGeotransformTheTagsDoNot)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const struct {
        const char* name;   // of the world file
        bool tags;          // the GeoTIFF keeps its own
    } cases[] = {{"in.tfw", false}, {"in.tifw", false}, {"in.wld", false}, {"in.TFW", false}, {"in.tfw", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.tags ? " beside tags" : ""));
        ScopedTempDir dir, other;
        gdalWrites(dir, byteSource(), kUtm);
        // GDAL's world file of the raster moved 1000 m east and north.
        gdalWrites(other, byteSource(),
                   {"-a_srs", "EPSG:32633", "-a_ullr", "501000", "5201000", "507400", "5196200", "-co", "TFW=YES"});
        ASSERT_EQ(std::rename(other.file("in.tfw").c_str(), dir.file(c.name).c_str()), 0);
        if (!c.tags) {
            kit::setDoublesTag(dir.file("in.tif"), TIFFTAG_GEOPIXELSCALE, {});
            kit::setDoublesTag(dir.file("in.tif"), TIFFTAG_GEOTIEPOINTS, {});
        }
        const Conversion r = convert(dir.file("in.tif"), dir.file("out.raw"), false);
        ASSERT_EQ(r.outcome.code, RD_OK) << r.outcome.reason;
        const auto met = kit::readLines(dir.file("out.raw.met"));
        expectPlacedAsGdalReads(dir.file("in.tif"), met);
        EXPECT_EQ(metValue(met, "left"), c.tags ? "500000" : "501000");
    }
}

// A nodata value marks the pixels GDAL's nodata marks, however it is spelled: the spellings of
// old Windows builds, a decimal comma, text after the number; on integer samples a value with
// a fraction marks the samples of its whole part, as GDAL cuts it, and one beyond their range
// none; on floats one beyond the largest float is an infinity.
TEST(RastdumpGdalReading, NodataMarksThePixelsGdalsNodataMarks)
{
    if (!kit::haveGdal())
        GTEST_SKIP() << "gdal-bin is not installed";
    const struct {
        bool floats;
        const char* written;   // by GDAL
        const char* spelled;   // as the tag then holds it
        const char* fillValue;
    } cases[] = {
        {true, "-inf", "-1.#INF", "-inf"},  {true, "inf", "1.#INF", "inf"},    {true, "nan", "1.#QNAN", "nan"},
        {true, "nan", "-1.#IND", "nan"},    {true, "nan", "1.#SNAN", "nan"},   {true, "nan", "-1.#QNAN", "nan"},
        {true, "1", "1.#IND", "1"},         {true, "inf", "3.5e38", "inf"},    {true, "-inf", "-1e39", "-inf"},
        {false, "200", "200.7", "200"},     {false, "12", "12,5", "12"},       {false, "12", "12abc", "12"},
        {false, "0", "none", "0"},          {false, "250", "300", "<missing>"}, {false, "0", "-0.5", "<missing>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.floats ? "floats, " : "bytes, ") + c.spelled);
        ScopedTempDir dir;
        gdalWrites(dir, c.floats ? floatSource() : byteSource(), with(kGeographic, {"-a_nodata", c.written}));
        kit::setNodataTag(dir.file("in.tif"), c.spelled);
        const Conversion r = convert(dir.file("in.tif"), dir.file("out.raw"), false);
        ASSERT_EQ(r.outcome.code, RD_OK) << r.outcome.reason;
        EXPECT_EQ(metValue(kit::readLines(dir.file("out.raw.met")), "fillValue"), c.fillValue);
        expectNodataAsGdalReads(dir.file("in.tif"), dir.file("out.raw"), dir.file("mask.bin"));
    }
}

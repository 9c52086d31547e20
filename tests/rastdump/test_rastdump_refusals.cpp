// Every refusal of rastdump with its code and the reason it gives, and the georeferencing it
// accepts however it is written.
#include "rastdump_test_util.h"

#include "gdal.h"
#include "georef.h"
#include "grid_codes.h"
#include "rasters.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <functional>

using namespace rdtest;
using kit::readFile;
using kit::writeFile;

namespace {

// The rotation refusal, with the command that makes the file acceptable.
const std::string kRotated =
    "rotated georeferencing cannot be stored in a grid; turn it north up first: gdalwarp in.tif out.tif";


// What a refusal case puts on disk: a GeoTIFF described by `desc` under `tifName`, or `bytes`.
struct RefusalCase {
    // Passed to SCOPED_TRACE, so each failure names its case.
    const char* label;
    // The RD_ code rastdump must return for this file.
    int code;
    // The exact reason text; it is compared in full, so any change in wording must be made here
    // too.
    std::string reason;
    // Edits a default GeoTiffDesc before it is written. An empty lambda keeps the default file, as
    // the name cases do.
    std::function<void(GeoTiffDesc&)> arrange;
    // rastdump takes the grid name from this file name, so the name cases vary it instead of the
    // description.
    std::string tifName = "in.tif";
};

// Starts from a default description and gives it a projected model with code pcs. The origin
// (500000, 4200000) and the 30-unit pixels are plausible metres, unlike degree-sized values, which
// the checks on the grid's corners would treat differently.
GeoTiffDesc projected(int pcs)
{
    GeoTiffDesc s;
    s.georef = GeoTiffDesc::Projected;
    s.pcs = pcs;
    s.tiepoint[3] = 500000;
    s.tiepoint[4] = 4200000;
    s.scale[0] = s.scale[1] = 30;
    return s;
}

// The matrix has 0.1 in both off-diagonal terms, so rows and columns run at an angle to the axes
// while the pixels keep their area; the result is a rotation refusal, not a degenerate one.
void rotate(GeoTiffDesc& s)
{
    s.useMatrix = true;
    const double m[16] = {0.5, 0.1, 0, 10, 0.1, -0.25, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1};
    std::copy(m, m + 16, s.matrix);
}

// The cases are built fresh on each call. The shared pieces below are joined into the full
// reasons, e.g. "unsigned samples of 40 bits" + depth + " (1 to 32 or 64 bits)".
std::vector<RefusalCase> refusalCases()
{
    // Shared by all three depth refusals and the complex-sample cases.
    const std::string depth = " have no HDF number type";
    const std::string oneRow = "a raster of one row or one column has no extent in one direction between its first "
                               "and last pixels; its outer edges have one: convert it with --outer-corners";
    // The reprojection hint for geographic targets. The UTM cases spell out their own EPSG code in
    // the gdalwarp command instead.
    const std::string reproject = "; reproject it first: gdalwarp -t_srs EPSG:4326 in.tif out.tif";
    const std::string otherDatum = ", on a datum other than WGS 84 and those within metres of it; a grid "
                                   "stores a spheroid, not a datum";
    return {
        // GDAL reads packed signed samples as unsigned numbers of their bits.
        {"signed 12-bit", RD_BAD_SIGNED_DEPTH,
         "signed samples of 12 bits are read by GDAL as unsigned numbers (-1 as 4095), which the grid would keep; "
         "signed samples must have 8, 16, 32 or 64 bits",
         [](GeoTiffDesc& s) { s.sampleFormat = 2, s.bits = 12; }},
        {"signed 4-bit", RD_BAD_SIGNED_DEPTH,
         "signed samples of 4 bits are read by GDAL as unsigned numbers (-1 as 15), which the grid would keep; "
         "signed samples must have 8, 16, 32 or 64 bits",
         [](GeoTiffDesc& s) { s.sampleFormat = 2, s.bits = 4; }},
        {"signed 40-bit", RD_BAD_SIGNED_DEPTH, "signed samples of 40 bits" + depth + " (8, 16, 32 or 64 bits)",
         [](GeoTiffDesc& s) { s.sampleFormat = 2, s.bits = 40; }},
        {"float 8-bit", RD_BAD_FLOAT_DEPTH, "floating-point samples of 8 bits" + depth + " (16, 24, 32 or 64 bits)",
         [](GeoTiffDesc& s) { s.sampleFormat = 3, s.bits = 8; }},
        {"unsigned 40-bit", RD_BAD_UNSIGNED_DEPTH, "unsigned samples of 40 bits" + depth + " (1 to 32 or 64 bits)",
         [](GeoTiffDesc& s) { s.bits = 40; }},
        {"complex integers", RD_COMPLEX_SAMPLES, "complex samples (SampleFormat 5)" + depth,
         [](GeoTiffDesc& s) { s.sampleFormat = 5, s.bits = 32; }},
        {"complex floats", RD_COMPLEX_SAMPLES, "complex samples (SampleFormat 6)" + depth,
         [](GeoTiffDesc& s) { s.sampleFormat = 6, s.bits = 64; }},
        {"one row", RD_DEGENERATE, oneRow, [](GeoTiffDesc& s) { s.height = 1; }},
        {"one column", RD_DEGENERATE, oneRow, [](GeoTiffDesc& s) { s.width = 1; }},
        {"pixels of no height", RD_DEGENERATE, "the georeferencing gives the pixels no size",
         [](GeoTiffDesc& s) { s.scale[1] = 0; }},
        {"a matrix turned a quarter turn", RD_ROTATED, kRotated,
         [](GeoTiffDesc& s) {
             // x depends only on the row (0.5 a row) and y only on the column (-0.25 a column): a
             // quarter turn. The pixels still have area, so it is refused as rotated, not as
             // degenerate.
             s.useMatrix = true;
             const double m[16] = {0, 0.5, 0, 10, -0.25, 0, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1};
             std::copy(m, m + 16, s.matrix);
         }},
        {"a matrix whose pixels have no area", RD_DEGENERATE, "the georeferencing gives the pixels no size",
         [](GeoTiffDesc& s) {
             // Both axes step by (0.5, 0.25), so the determinant is 0.5·0.25 − 0.25·0.5 = 0 and a
             // pixel has no area, although neither step is zero.
             s.useMatrix = true;
             const double m[16] = {0.5, 0.25, 0, 10, 0.5, 0.25, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1};
             std::copy(m, m + 16, s.matrix);
         }},
        {"no GeoTIFF keys", RD_NO_DEFINITION, "no GeoTIFF keys that libgeotiff can read",
         [](GeoTiffDesc& s) { s.georef = GeoTiffDesc::NoKeys; }},
        {"NAD27", RD_BAD_DATUM, "geographic coordinate system is NAD27 (EPSG 4267)" + otherDatum + reproject,
         [](GeoTiffDesc& s) { s.gcs = 4267; }},
        {"OSGB36", RD_BAD_DATUM, "geographic coordinate system is OSGB36 (EPSG 4277)" + otherDatum + reproject,
         [](GeoTiffDesc& s) { s.gcs = 4277; }},
        {"NAD27 / UTM 17N", RD_BAD_DATUM,
         "geographic coordinate system is NAD27 (EPSG 4267)" + otherDatum +
             "; reproject it first: gdalwarp -t_srs EPSG:32617 in.tif out.tif",
         [](GeoTiffDesc& s) { s = projected(26717); }},
        {"user-defined on the ED50 datum", RD_BAD_DATUM,
         "geographic coordinate system is user-defined (datum 6230, ellipsoid 7022)" + otherDatum + reproject,
         [](GeoTiffDesc& s) {
             // With no EPSG code for the coordinate system, the reason names it by its datum and
             // ellipsoid key values instead.
             s.gcs = KvUserDefined;
             s.shortKeys = {{GeogGeodeticDatumGeoKey, 6230}, {GeogEllipsoidGeoKey, 7022}};
         }},
        {"user-defined with a citation", RD_BAD_DATUM,
         "geographic coordinate system is user-defined \"Island datum\"" + otherDatum + reproject,
         [](GeoTiffDesc& s) {
             // The datum is user-defined as well, so there is no code left to quote, and the
             // reason falls back to the citation.
             s.gcs = KvUserDefined;
             s.shortKeys = {{GeogGeodeticDatumGeoKey, KvUserDefined}, {GeogEllipsoidGeoKey, 7022}};
             // The reason quotes the citation without the trailing '|' that the key stores.
             s.asciiKeys = {{GeogCitationGeoKey, "Island datum|"}};
         }},
        {"WGS 84 ellipsoid shifted to another datum", RD_BAD_DATUM,
         "geographic coordinate system is user-defined (datum 32767, ellipsoid 7030)" + otherDatum + reproject,
         [](GeoTiffDesc& s) {
             // Only the ellipsoid is WGS 84's. The user-defined datum appears in the reason as
             // 32767, the value of KvUserDefined. The prime meridian is 8903, not the 8901 of the
             // accepted Greenwich case below.
             s.gcs = KvUserDefined;
             s.shortKeys = {{GeogGeodeticDatumGeoKey, KvUserDefined}, {GeogEllipsoidGeoKey, 7030},
                            {GeogPrimeMeridianGeoKey, 8903}};
         }},
        {"oblique stereographic", RD_BAD_PROJECTION,
         "NAD83(CSRS) / New Brunswick Stereographic (EPSG 2953) uses the projection method Oblique Stereographic, "
         "which a grid cannot hold" + reproject,
         [](GeoTiffDesc& s) { s = projected(2953); }},
        {"user-defined Albers on WGS 84 without parameters", RD_BAD_PROJECTION,
         "a user-defined Albers Conical Equal Area projection has standard parallels 0 and 0, symmetric about the "
         "equator, which give no cone" + reproject,
         [](GeoTiffDesc& s) {
             // No standard-parallel keys are written, and the reason reports both parallels as 0.
             // Parallels placed symmetrically about the equator define no cone.
             s = projected(KvUserDefined);
             s.shortKeys = {{GeographicTypeGeoKey, 4326}, {ProjectionGeoKey, KvUserDefined},
                            {ProjCoordTransGeoKey, CT_AlbersEqualArea}, {ProjLinearUnitsGeoKey, 9001}};
         }},
        {"projected model without a projection", RD_BAD_PROJECTION,
         std::string("the model type is projected, but the GeoTIFF keys name no projection, only a geographic coordinate "
         "system") + reproject,
         [](GeoTiffDesc& s) { s.shortKeys = {{GTModelTypeGeoKey, ModelTypeProjected}}; }},
        {"UTM 33N with the false northing of 33S", RD_BAD_PROJECTION,
         std::string("UTM zone 33N is contradicted by its own projection keys: its false northing is 10000000, "
         "where UTM zone 33N has 0; readers take one or the other") + reproject,
         [](GeoTiffDesc& s) {
             // ProjectionGeoKey 16033 names zone 33N. The double keys agree with it (central
             // meridian 15, scale 0.9996, false easting 500000) except for a false northing of
             // 10000000, so the keys contradict the code.
             s = projected(KvUserDefined);
             s.shortKeys = {{GeographicTypeGeoKey, 4326}, {ProjectionGeoKey, 16033},
                            {ProjCoordTransGeoKey, CT_TransverseMercator}, {ProjLinearUnitsGeoKey, 9001}};
             s.doubleKeys = {{ProjNatOriginLongGeoKey, 15}, {ProjScaleAtNatOriginGeoKey, 0.9996},
                             {ProjFalseEastingGeoKey, 500000}, {ProjFalseNorthingGeoKey, 10000000}};
         }},
        {"geocentric model", RD_BAD_MODEL, "geocentric coordinates (model type 3) cannot be stored in a grid",
         [](GeoTiffDesc& s) { s.shortKeys = {{GTModelTypeGeoKey, ModelTypeGeocentric}}; }},
        {"WGS 84 by its code, in grads by its unit key", RD_BAD_UNIT,
         std::string("angular unit is grad (EPSG 9105), where WGS 84 (EPSG 4326) measures in degrees; readers take one or "
         "the other") + reproject,
         [](GeoTiffDesc& s) { s.shortKeys = {{GeogAngularUnitsGeoKey, 9105}}; }},
        {"UTM in feet", RD_BAD_UNIT,
         "linear unit is foot (EPSG 9002), where WGS 84 / UTM zone 33N (EPSG 32633) measures in metre (EPSG 9001); "
         "readers take one or the other; reproject it first: gdalwarp -t_srs EPSG:32633 in.tif out.tif",
         [](GeoTiffDesc& s) {
             // The foot key stands beside an EPSG code whose unit is the metre; the reason quotes
             // both units and both codes.
             s = projected(32633);
             s.shortKeys = {{ProjLinearUnitsGeoKey, 9002}};
         }},
        {"rotated matrix", RD_ROTATED, kRotated, rotate},
        {"rotated UTM 11N", RD_ROTATED, kRotated,
         [](GeoTiffDesc& s) {
             // Both off-diagonal terms are nonzero, so this projected raster is turned against
             // north and gets the same refusal as the geographic one.
             s = projected(32611);
             s.useMatrix = true;
             const double m[16] = {25.98, -15, 0, 300000, -15, -25.98, 0, 4200000, 0, 0, 0, 0, 0, 0, 0, 1};
             std::copy(m, m + 16, s.matrix);
         }},
        {"negative ScaleY", RD_AMBIGUOUS_SCALE,
         "a negative ScaleY in the pixel scale is read as rows running south to north by some readers "
         "and as north up by others; store the georeferencing as a transformation matrix",
         [](GeoTiffDesc& s) { s.scale[1] = -0.25; }},
        {"subsampled chroma", RD_BAD_LAYOUT, "scanlines are not dense rows of samples (subsampled chroma)",
         [](GeoTiffDesc& s) {
             // YCbCr with 3 samples is set on a 16 × 16 raster, and the default pixels are
             // replaced by 16·16·3 = 768 bytes of one value to match.
             s.width = s.height = 16, s.samples = 3, s.photometric = PHOTOMETRIC_YCBCR;
             s.pixels = std::string(16 * 16 * 3, '\x40');
         }},
        // Corners gridload would refuse, refused by the same checks before anything is written.
        {"latitude 900", RD_OFF_THE_EARTH,
         "the grid's up is 900, must be a latitude from -90 to 90 degrees; the outer rows may be centred on a pole, "
         "with their edges half a pixel beyond it, but no further",
         [](GeoTiffDesc& s) { s.tiepoint[4] = 900; }},
        {"rows reaching a pixel past the south pole", RD_OFF_THE_EARTH,
         "the grid's bottom is -90.25, must be a latitude from -90 to 90 degrees; the outer rows may be centred on a "
         "pole, with their edges half a pixel beyond it, but no further",
         [](GeoTiffDesc& s) { s.tiepoint[4] = -89.75; }},
        {"longitude 400", RD_OFF_THE_EARTH,
         "the grid's left is 400, must be a longitude from -360 to 360 degrees; a grid may cross the antimeridian "
         "(170 to 190) or run from 0 to 360, and its outer pixels may be centred on -360 or 360; a value beyond a "
         "full turn is no longitude but another unit (metres, say) read as degrees",
         [](GeoTiffDesc& s) { s.tiepoint[3] = 400; }},
        {"UTM metres taken for degrees", RD_OFF_THE_EARTH,
         "the grid's left is 500000, must be a longitude from -360 to 360 degrees; a grid may cross the antimeridian "
         "(170 to 190) or run from 0 to 360, and its outer pixels may be centred on -360 or 360; a value beyond a "
         "full turn is no longitude but another unit (metres, say) read as degrees",
         [](GeoTiffDesc& s) { s.tiepoint[3] = 500000, s.tiepoint[4] = 40, s.scale[0] = s.scale[1] = 30; }},
        {"pixels of 1e-12 degrees", RD_TOO_FINE,
         "the grid's right is 10.000000000004, which a grid file stores 5 pixels off, more than 0.001 pixels; "
         "HDF-EOS2 stores a grid's corners with six decimals of packed degrees (a millionth of an arc-second), too "
         "few for pixels so small: the box spans 4e-12 x 2e-12 degrees across 5 x 3 pixels; resample to larger "
         "pixels first (gdalwarp -tr)",
         [](GeoTiffDesc& s) { s.scale[0] = s.scale[1] = 1e-12; }},
        {"UTM pixels of a micrometre", RD_TOO_FINE,
         "the grid's left is 500000.1234567, which a grid file stores 0.38 pixels off, more than 0.001 pixels; "
         "HDF-EOS2 stores a grid's corners with six decimals of the projection's unit, too few for pixels so small: "
         "the box spans 4e-06 x 2e-06 of the projection's unit across 5 x 3 pixels; resample to larger pixels "
         "first (gdalwarp -tr)",
         [](GeoTiffDesc& s) {
             // An origin with seven decimals on 1e-6 pixels: the six decimals a grid file keeps
             // drop part of a pixel, which the reason puts at 0.38 pixels, above the 0.001-pixel
             // limit.
             s = projected(32633);
             s.tiepoint[3] = 500000.1234567;
             s.scale[0] = s.scale[1] = 1e-6;
         }},
        {"comma in the grid name", RD_BAD_NAME,
         "grid name \"a,b\" taken from the file name contains ','; rename the file", [](GeoTiffDesc&) {}, "a,b.tif"},
        {"semicolon in the grid name", RD_BAD_NAME,
         "grid name \"a;b\" taken from the file name contains ';'; rename the file", [](GeoTiffDesc&) {}, "a;b.tif"},
        {"quote in the grid name", RD_BAD_NAME,
         "grid name \"my \"dem\"\" taken from the file name contains '\"'; rename the file", [](GeoTiffDesc&) {},
         "my \"dem\".tif"},
        {"equals sign in the grid name", RD_BAD_NAME,
         "grid name \"x=y\" taken from the file name contains '='; rename the file", [](GeoTiffDesc&) {}, "x=y.tif"},
        {"colon in the grid name", RD_BAD_NAME,
         "grid name \"a:b\" taken from the file name contains ':'; rename the file", [](GeoTiffDesc&) {}, "a:b.tif"},
        {"line break in the grid name", RD_BAD_NAME,
         "grid name \"a\nb\" taken from the file name contains a control character; rename the file",
         [](GeoTiffDesc&) {}, "a\nb.tif"},
        {"tab in the grid name", RD_BAD_NAME,
         "grid name \"a\tb\" taken from the file name contains a control character; rename the file",
         [](GeoTiffDesc&) {}, "a\tb.tif"},
        {"leading blank in the grid name", RD_BAD_NAME,
         "grid name \" dem\" taken from the file name begins or ends with a blank; rename the file",
         [](GeoTiffDesc&) {}, " dem.tif"},
        {"trailing blank in the grid name", RD_BAD_NAME,
         "grid name \"dem \" taken from the file name begins or ends with a blank; rename the file",
         [](GeoTiffDesc&) {}, "dem .tif"},
        {"empty grid name", RD_BAD_NAME, "grid name \"\" taken from the file name is empty; rename the file",
         [](GeoTiffDesc&) {}, ".tif"},
        {"grid name of 65 characters", RD_BAD_NAME,
         "grid name \"" + std::string(65, 'n') + "\" taken from the file name is longer than 64 characters; "
         "rename the file", [](GeoTiffDesc&) {}, std::string(65, 'n') + ".tif"},
    };
}

} // namespace

// Every refusal case, in both orders, must return its code and exact reason and must leave the
// directory as it was.
TEST(RastdumpRefusals, EveryRefusalSaysWhyAndWritesNothing)
{
    for (const auto& c : refusalCases()) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        GeoTiffDesc s;
        // arrange edits the default description, or leaves it as it is for the name cases.
        c.arrange(s);
        kit::writeGeoTiff(dir.file(c.tifName), s);
        // A raw file already at the output path has to survive the refusal unchanged.
        writeFile(dir.file("out.raw"), "earlier raw");
        for (bool toBSQ : {false, true}) {
            const Conversion r = convert(dir.file(c.tifName), dir.file("out.raw"), toBSQ);
            EXPECT_EQ(r.outcome.code, c.code);
            EXPECT_EQ(r.outcome.reason, c.reason);
            // The subject is the input path as passed, which includes the unusual file names
            // unchanged.
            EXPECT_EQ(r.outcome.subject, dir.file(c.tifName));
            EXPECT_EQ(readFile(dir.file("out.raw")), "earlier raw");
            // Two entries, the input and the earlier raw file: no sidecar and no leftover
            // temporary file.
            EXPECT_EQ(dir.entries().size(), 2u) << "only the input and the earlier raw file";
        }
    }
}

// A single row or column has an extent only between its outer edges; turned, it is refused there
// as any raster is, the turn measured across the whole pixel.
TEST(RastdumpRefusals, OneRowOrColumnWithOuterCorners)
{
    // x = 0.5·col + 10 and y = 1e-5·col − 0.25·row + 50, so each column lifts the rows by 1e-5
    // degrees. With one column this tilt shows only across the pixel's width.
    const double shear[16] = {0.5, 0, 0, 10, 1e-5, -0.25, 0, 50, 0, 0, 0, 0, 0, 0, 0, 1};
    const struct {
        const char* label;
        uint32_t width, height;
        bool sheared;
        int code;
        std::string reason;
    } cases[] = {
        {"one row", 37, 1, false, RD_OK, ""},
        {"one column", 1, 11, false, RD_OK, ""},
        {"one pixel", 1, 1, false, RD_OK, ""},
        {"one column, its rows shifted by 1e-5 degrees a column", 1, 11, true, RD_ROTATED, kRotated},
    };
    // Without outer corners, the first three cases would be refused as having no extent.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir dir;
        GeoTiffDesc s;
        s.width = c.width, s.height = c.height;
        if (c.sheared) {
            s.useMatrix = true;
            std::copy(shear, shear + 16, s.matrix);
        }
        kit::writeGeoTiff(dir.file("in.tif"), s);
        // The sidecar's corners key must read outer-edges, so these options ask for the raster's
        // outer edges.
        const Conversion r = convert(dir.file("in.tif"), dir.file("out.raw"), ConversionOptions{false, true});
        EXPECT_EQ(r.outcome.code, c.code);
        EXPECT_EQ(r.outcome.reason, c.reason);
        // A refused case has no sidecar to read, so the checks below are skipped for it.
        if (c.code != RD_OK)
            continue;
        const std::vector<std::string> met = kit::readLines(dir.file("out.raw.met"));
        EXPECT_EQ(metValue(met, "corners"), "outer-edges");
        const Metadata m(dir.file("out.raw"));
        // The box spans the full pixels: for one row of 37, right = 10 + 0.5·37 = 28.5 and bottom
        // = 50 − 0.25·1 = 49.75. These values are exact in binary, so EXPECT_EQ holds.
        EXPECT_EQ(m.bbox.values.left, 10);
        EXPECT_EQ(m.bbox.values.up, 50);
        EXPECT_EQ(m.bbox.values.right, 10 + 0.5 * c.width);
        EXPECT_EQ(m.bbox.values.bottom, 50 - 0.25 * c.height);
    }
}

// Failures of the files themselves name the file and give the system's reason.
TEST(RastdumpRefusals, FilesThatCannotBeReadOrWritten)
{
    // 4096 pattern bytes give a file that libtiff will not open as a TIFF.
    ScopedTempDir dir;
    writeFile(dir.file("random.tif"), kit::patternBytes(4096));
    // A valid default GeoTIFF, so the write cases fail only on the output.
    kit::writeGeoTiff(dir.file("in.tif"), GeoTiffDesc());
    const struct {
        const char* label;
        std::string tif, raw;
        int code;
        std::string subject, reason;
    } cases[] = {
        {"missing input", dir.file("none.tif"), dir.file("out.raw"), RD_OPEN_FAILED, dir.file("none.tif"),
         "No such file or directory"},
        {"input that is no TIFF", dir.file("random.tif"), dir.file("out.raw"), RD_OPEN_FAILED,
         dir.file("random.tif"), "not a TIFF file that libtiff can read"},
        {"output directory missing", dir.file("in.tif"), dir.file("no/out.raw"), RD_WRITE_FAILED,
         dir.file("no/out.raw"), "No such file or directory"},
        {"output on a device", dir.file("in.tif"), "/dev/full", RD_WRITE_FAILED, "/dev/full",
         "is a character device, where no raw file can be kept, and its sidecar would be created beside it as "
         "/dev/full.met; name a regular file, or a named pipe that gridload reads"},
    };
    // Each case reports the failing file as its subject, the input for open failures and the
    // output for write failures, together with the system's or rastdump's reason.
    for (const auto& c : cases) {
        const Conversion r = convert(c.tif, c.raw, false);
        EXPECT_EQ(r.outcome.code, c.code) << c.label;
        EXPECT_EQ(r.outcome.subject, c.subject) << c.label;
        EXPECT_EQ(r.outcome.reason, c.reason) << c.label;
    }
}

// WGS 84 written with user-defined keys is the same grid as with its EPSG codes: the sidecars
// are equal line for line. (Without a model type GDAL reads such keys as a local system: see
// RastdumpGdalReading.ModelTypeAsGdalDecidesIt.)
TEST(RastdumpGeoref, WgsEightyFourHoweverItIsWritten)
{
    // The default description is the twin of the geographic variants; the two UTM codes are the
    // twins of the user-defined zones.
    GeoTiffDesc geographic;
    const GeoTiffDesc utm33n = projected(32633), utm33s = projected(32733);
    auto userUtm = [](int projection) {
        GeoTiffDesc s = projected(KvUserDefined);
        s.shortKeys = {{GeographicTypeGeoKey, 4326}, {ProjectionGeoKey, projection}, {ProjLinearUnitsGeoKey, 9001}};
        return s;
    };
    const struct {
        const char* label;
        GeoTiffDesc desc;
        // A reference is enough here: every twin is a local that outlives the cases array.
        const GeoTiffDesc& twin;
    } cases[] = {
        {"user-defined on the WGS 84 datum",
         [] {
             GeoTiffDesc s;
             s.gcs = KvUserDefined;
             // Datum 6326 is named on its own, with the coordinate system user-defined.
             s.shortKeys = {{GeogGeodeticDatumGeoKey, 6326}};
             return s;
         }(),
         geographic},
        {"user-defined on the WGS 84 ellipsoid at Greenwich",
         [] {
             GeoTiffDesc s;
             s.gcs = KvUserDefined;
             // Datum user-defined, with ellipsoid 7030 and prime meridian 8901 keys.
             s.shortKeys = {{GeogGeodeticDatumGeoKey, KvUserDefined}, {GeogEllipsoidGeoKey, 7030},
                            {GeogPrimeMeridianGeoKey, 8901}};
             return s;
         }(),
         geographic},
        {"user-defined UTM 33N", userUtm(16033), utm33n},
        {"user-defined UTM 33S", userUtm(16133), utm33s},
        {"user-defined UTM 33N without a linear unit",
         [] {
             GeoTiffDesc s = projected(KvUserDefined);
             // Without ProjLinearUnitsGeoKey the zone must still give the same grid as EPSG 32633.
             s.shortKeys = {{GeographicTypeGeoKey, 4326}, {ProjectionGeoKey, 16033}};
             return s;
         }(),
         utm33n},
        {"WGS 84 in three dimensions (EPSG 4979)",
         [] {
             GeoTiffDesc s;
             // A GCS code of 4979 must give the same sidecar as the default geographic file.
             s.gcs = 4979;
             return s;
         }(),
         geographic},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        ScopedTempDir a, b;
        // The variant and its twin are converted in separate directories, so their outputs cannot
        // overwrite each other.
        const Result got = convertFixture(a, c.desc, false);
        const Result want = convertFixture(b, c.twin, false);
        ASSERT_EQ(got.rc, RD_OK) << got.reason;
        ASSERT_EQ(want.rc, RD_OK) << want.reason;
        // Equal lines make the sidecars identical, which covers the corners, the codes and the
        // grid name taken from in.tif in both directories.
        EXPECT_EQ(got.met, want.met);
        EXPECT_TRUE(got.raw == want.raw);
    }
    ScopedTempDir d;
    // A southern zone is written with a negative zone code, 33S as -33.
    EXPECT_EQ(metValue(convertFixture(d, utm33s, false).met, "zoneCode"), "-33");
}

// Angles in other units than degrees are converted: the grid's corners are degrees. (A unit key
// beside the code of WGS 84, which measures in degrees, is refused: GDAL takes the code.)
TEST(RastdumpGeoref, AngularUnitsBecomeDegrees)
{
    // toDegrees converts one of the unit into degrees, e.g. 1 grad = 0.9 degrees.
    const struct {
        int unit;
        double toDegrees;
    } cases[] = {
        {9105, 0.9},                  // grad
        {9101, 180 / 3.141592653589793},   // radian
        {9104, 1.0 / 3600},           // arc-second
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.unit);
        GeoTiffDesc s;
        // Binary fractions keep the box exact in the file's unit, so only the conversion to
        // degrees can shift it.
        s.tiepoint[3] = 0.125, s.tiepoint[4] = 0.5, s.scale[0] = 0.0625, s.scale[1] = 0.03125;
        s.gcs = KvUserDefined;
        s.shortKeys = {{GeogGeodeticDatumGeoKey, 6326}, {GeogAngularUnitsGeoKey, c.unit}};
        ScopedTempDir dir;
        const Result r = convertFixture(dir, s, false);
        ASSERT_EQ(r.rc, RD_OK) << r.reason;
        // The comparison with GDAL runs only where gdalinfo is available; the fixed expectations
        // below run in any case.
        if (!kit::gdalProgram("gdalinfo").empty()) {
            // GDAL reads the raster in the CRS's unit; converted, its box is the sidecar's.
            const kit::NorthUpBox b = kit::northUpBox(kit::gdalPlacement(dir.file("in.tif")));
            EXPECT_NEAR(std::stod(metValue(r.met, "left")), b.left, 1e-12 * c.toDegrees);
            EXPECT_NEAR(std::stod(metValue(r.met, "bottom")), b.bottom, 1e-12 * c.toDegrees);
        }
        // These values assume the default raster's 4 columns and 2 rows. In grads: right = 0.375 →
        // 0.3375 degrees, bottom = 0.4375 → 0.39375 degrees.
        const double want[4] = {0.125, 0.5, 0.125 + 4 * 0.0625, 0.5 - 2 * 0.03125};
        const char* keys[4] = {"left", "up", "right", "bottom"};
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(std::stod(metValue(r.met, keys[i])), want[i] * c.toDegrees, 1e-12 * c.toDegrees) << keys[i];
    }
}

// The mapping from a normalised definition to GCTP codes, without any file.
TEST(RastdumpGeoref, GctpCodesFromDefinitions)
{
    // As libgeotiff normalises the keys: a UTM code brings its Transverse Mercator parameters.
    auto defn = [](short model, short gcs, short pcs, std::function<void(GTIFDefn&)> change = nullptr) {
        // Fills a GTIFDefn directly, without reading a file. Only WGS 84 codes (4326 or 4979) get
        // the WGS 84 datum, ellipsoid and axes; any other GCS gets user-defined values with zero
        // axes.
        GTIFDefn d{};
        d.Model = model, d.GCS = gcs, d.PCS = pcs;
        d.Datum = gcs == GCS_WGS_84 || gcs == 4979 ? Datum_WGS84 : KvUserDefined;
        d.Ellipsoid = d.Datum == Datum_WGS84 ? Ellipse_WGS_84 : KvUserDefined;
        d.SemiMajor = d.Datum == Datum_WGS84 ? 6378137 : 0;
        d.SemiMinor = d.Datum == Datum_WGS84 ? 6356752.314245179 : 0;
        d.PM = PM_Greenwich;
        d.ProjCode = KvUserDefined;
        d.CTProjection = KvUserDefined;
        d.UOMLength = Linear_Meter;
        d.UOMLengthInMeters = 1;
        d.UOMAngleInDegrees = 1;
        // 32601–32660 give northern zones 1–60 and 32701–32760 southern ones, e.g. 32733 → 33. Any
        // other code gives 0, and no projection parameters are set.
        const int zone = pcs >= 32601 && pcs <= 32660 ? pcs - 32600 : pcs >= 32701 && pcs <= 32760 ? pcs - 32700 : 0;
        if (zone != 0) {
            d.CTProjection = CT_TransverseMercator;
            const int keys[] = {ProjNatOriginLatGeoKey, ProjNatOriginLongGeoKey, 0, 0, ProjScaleAtNatOriginGeoKey,
                                ProjFalseEastingGeoKey, ProjFalseNorthingGeoKey};
            // The central meridian is 6·zone − 183, e.g. 6·33 − 183 = 15 for zone 33. Southern
            // zones get a false northing of 10000000, northern ones 0.
            const double values[] = {0, 6.0 * zone - 183, 0, 0, 0.9996, 500000, pcs > 32700 ? 10000000.0 : 0};
            d.nParms = 7;
            for (int i = 0; i < 7; ++i)
                d.ProjParmId[i] = keys[i], d.ProjParm[i] = values[i];
        }
        // change runs last, so it can override any of the values set above, the UTM parameters
        // included.
        if (change)
            change(d);
        return d;
    };
    // Replaces the value of every parameter with that key. A key that was never set is left out.
    auto param = [](int key, double value) {
        return [key, value](GTIFDefn& d) {
            for (int i = 0; i < d.nParms; ++i)
                if (d.ProjParmId[i] == key)
                    d.ProjParm[i] = value;
        };
    };
    const struct {
        const char* label;
        GTIFDefn d;
        int code, projCode, zoneCode;
    } cases[] = {
        {"geographic", defn(ModelTypeGeographic, GCS_WGS_84, KvUserDefined), RD_OK, gctp::GEO, 0},
        {"UTM 1N", defn(ModelTypeProjected, GCS_WGS_84, 32601), RD_OK, gctp::UTM, 1},
        {"UTM 60N", defn(ModelTypeProjected, GCS_WGS_84, 32660), RD_OK, gctp::UTM, 60},
        {"UTM 1S", defn(ModelTypeProjected, GCS_WGS_84, 32701), RD_OK, gctp::UTM, -1},
        {"UTM 60S", defn(ModelTypeProjected, GCS_WGS_84, 32760), RD_OK, gctp::UTM, -60},
        {"next to the UTM codes", defn(ModelTypeProjected, GCS_WGS_84, 32661), RD_BAD_PROJECTION, 0, 0},
        {"WGS 84 in three dimensions", defn(ModelTypeGeographic, 4979, KvUserDefined), RD_OK, gctp::GEO, 0},
        {"UTM without a linear unit",
         defn(ModelTypeProjected, GCS_WGS_84, 32633, [](GTIFDefn& d) { d.UOMLength = KvUserDefined; }), RD_OK,
         gctp::UTM, 33},
        {"UTM in a user-defined unit of a foot",
         defn(ModelTypeProjected, GCS_WGS_84, 32633,
              [](GTIFDefn& d) { d.UOMLength = KvUserDefined, d.UOMLengthInMeters = 0.3048; }),
         RD_BAD_UNIT, 0, 0},
        // Keys of a user-defined system give their parameters in metres (libgeotiff's normalising);
        // the coordinates are in the unit the grid converts.
        {"a UTM zone's keys in US survey feet",
         defn(ModelTypeProjected, GCS_WGS_84, 32633,
              [](GTIFDefn& d) { d.PCS = KvUserDefined, d.UOMLength = Linear_Foot_US_Survey, d.UOMLengthInMeters = 1200.0 / 3937; }),
         RD_OK, gctp::UTM, 33},
        {"a UTM zone's keys in a user-defined international foot",
         defn(ModelTypeProjected, GCS_WGS_84, 32733,
              [](GTIFDefn& d) { d.PCS = KvUserDefined, d.UOMLength = KvUserDefined, d.UOMLengthInMeters = 0.3048; }),
         RD_OK, gctp::UTM, -33},
        {"a UTM zone's keys in Clarke's foot",
         defn(ModelTypeProjected, GCS_WGS_84, 32633,
              [](GTIFDefn& d) { d.PCS = KvUserDefined, d.UOMLength = Linear_Foot_Clarke, d.UOMLengthInMeters = 0.3047972654; }),
         RD_BAD_UNIT, 0, 0},
        {"UTM 33N with the false northing of 33S",
         defn(ModelTypeProjected, GCS_WGS_84, 32633, param(ProjFalseNorthingGeoKey, 10000000)), RD_BAD_PROJECTION,
         0, 0},
        {"UTM 33S with the central meridian of 34S",
         defn(ModelTypeProjected, GCS_WGS_84, 32733, param(ProjNatOriginLongGeoKey, 21)), RD_BAD_PROJECTION, 0, 0},
        {"UTM 33N by the scale of another projection",
         defn(ModelTypeProjected, GCS_WGS_84, 32633, param(ProjScaleAtNatOriginGeoKey, 1)), RD_BAD_PROJECTION, 0, 0},
        {"UTM 33N by another method",
         defn(ModelTypeProjected, GCS_WGS_84, 32633, [](GTIFDefn& d) { d.CTProjection = CT_Mercator; }),
         RD_BAD_PROJECTION, 0, 0},
        {"NAD27", defn(ModelTypeGeographic, 4267, KvUserDefined), RD_BAD_DATUM, 0, 0},
        {"geocentric", defn(ModelTypeGeocentric, GCS_WGS_84, KvUserDefined), RD_BAD_MODEL, 0, 0},
    };
    for (const auto& c : cases) {
        // gctpFor fills the codes only on success, so they are checked only in the RD_OK cases.
        GctpCodes codes;
        const Outcome o = gctpFor(c.d, codes);
        EXPECT_EQ(o.code, c.code) << c.label << ": " << o.reason;
        if (c.code == RD_OK) {
            EXPECT_EQ(codes.projCode, c.projCode) << c.label;
            EXPECT_EQ(codes.zoneCode, c.zoneCode) << c.label;
            // Every accepted definition is on WGS 84, so the sphere code is the same in every
            // accepted case.
            EXPECT_EQ(codes.sphereCode, gctp::SPHERE_WGS_84) << c.label;
        }
    }
}

#include "georef.h"

#include "grid_codes.h"
#include "tiff_handles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// WGS 84 UTM zones: by the EPSG code of the projected system, or by the projection of a
// user-defined one. The zone's sign tells the hemisphere.
const struct {
    bool userDefined;   // matched against ProjectionGeoKey rather than ProjectedCSTypeGeoKey
    int first, last, sign;
} kUtmZones[] = {
    {false, PCS_WGS84_UTM_zone_1N, PCS_WGS84_UTM_zone_60N, +1},
    {false, PCS_WGS84_UTM_zone_1S, PCS_WGS84_UTM_zone_60S, -1},
    {true, Proj_UTM_zone_1N, Proj_UTM_zone_60N, +1},
    {true, Proj_UTM_zone_1S, Proj_UTM_zone_60S, -1},
};

// Names of the projection methods a user-defined system most often has.
const struct {
    int method;
    const char* name;
} kMethods[] = {
    {CT_TransverseMercator, "Transverse Mercator"},
    {CT_ObliqueMercator, "Oblique Mercator"},
    {CT_Mercator, "Mercator"},
    {CT_LambertConfConic_2SP, "Lambert Conformal Conic"},
    {CT_LambertConfConic_1SP, "Lambert Conformal Conic"},
    {CT_LambertAzimEqualArea, "Lambert Azimuthal Equal Area"},
    {CT_AlbersEqualArea, "Albers Conical Equal Area"},
    {CT_AzimuthalEquidistant, "Azimuthal Equidistant"},
    {CT_EquidistantConic, "Equidistant Conic"},
    {CT_Stereographic, "Stereographic"},
    {CT_PolarStereographic, "Polar Stereographic"},
    {CT_ObliqueStereographic, "Oblique Stereographic"},
    {CT_Equirectangular, "Equirectangular"},
    {CT_CassiniSoldner, "Cassini-Soldner"},
    {CT_Gnomonic, "Gnomonic"},
    {CT_MillerCylindrical, "Miller Cylindrical"},
    {CT_Orthographic, "Orthographic"},
    {CT_Polyconic, "Polyconic"},
    {CT_Robinson, "Robinson"},
    {CT_Sinusoidal, "Sinusoidal"},
    {CT_VanDerGrinten, "Van der Grinten"},
    {CT_CylindricalEqualArea, "Cylindrical Equal Area"},
};

// A name from libgeotiff's lookups, which allocate it.
std::string taken(char* name)
{
    std::string s = name ? name : "";
    if (name)
        GTIFFreeMemory(name);
    return s;
}

std::string withCode(const std::string& name, int code)
{
    const std::string epsg = "EPSG " + std::to_string(code);
    return name.empty() ? epsg : name + " (" + epsg + ")";
}

std::string geographicName(const GTIFDefn& d, const std::string& citation)
{
    if (d.GCS != KvUserDefined) {
        char* name = nullptr;
        GTIFGetGCSInfo(d.GCS, &name, nullptr, nullptr, nullptr);
        return withCode(taken(name), d.GCS);
    }
    if (!citation.empty())
        return "user-defined \"" + citation + "\"";
    return "user-defined (datum " + std::to_string(d.Datum) + ", ellipsoid " + std::to_string(d.Ellipsoid) + ")";
}

std::string projectedName(const GTIFDefn& d, const std::string& citation)
{
    if (d.PCS != KvUserDefined) {
        char* name = nullptr;
        GTIFGetPCSInfo(d.PCS, &name, nullptr, nullptr, nullptr);
        return withCode(taken(name), d.PCS);
    }
    if (d.ProjCode != KvUserDefined) {
        char* name = nullptr;
        GTIFGetProjTRFInfo(d.ProjCode, &name, nullptr, nullptr);
        const std::string n = taken(name);
        if (!n.empty())
            return n;
    }
    for (const auto& m : kMethods)
        if (m.method == d.CTProjection)
            return m.name;
    if (!citation.empty())
        return "user-defined \"" + citation + "\"";
    return "projection method " + std::to_string(d.CTProjection);
}

std::string angleUnitName(int code)
{
    char* name = nullptr;
    GTIFGetUOMAngleInfo(code, &name, nullptr);
    return withCode(taken(name), code);
}

std::string lengthUnitName(int code)
{
    char* name = nullptr;
    GTIFGetUOMLengthInfo(code, &name, nullptr);
    return withCode(taken(name), code);
}

// WGS 84 by its code or by another code on its datum (4979, its three-dimensional form), or
// user-defined on its datum, or on its ellipsoid at Greenwich without a shift to WGS 84 (which
// would make it another datum).
bool isWgs84(const GTIFDefn& d)
{
    if (d.GCS == GCS_WGS_84)
        return true;
    const bool greenwich = (d.PM == PM_Greenwich || d.PM == KvUserDefined) && d.PMLongToGreenwich == 0;
    bool shifted = false;
    for (int i = 0; i < d.TOWGS84Count; ++i)
        shifted = shifted || d.TOWGS84[i] != 0;
    if (d.GCS != KvUserDefined)
        return greenwich && !shifted && d.Datum == Datum_WGS84;
    return greenwich && !shifted && (d.Datum == Datum_WGS84 || d.Ellipsoid == Ellipse_WGS_84);
}

// Metres by their code, or by no unit key at all, which leaves the projection's own: UTM's is
// the metre.
bool inMetres(const GTIFDefn& d)
{
    return d.UOMLength == Linear_Meter || (d.UOMLength == KvUserDefined && d.UOMLengthInMeters == 1.0);
}

std::string zoneName(int zone)
{
    return "UTM zone " + std::to_string(std::abs(zone)) + (zone < 0 ? "S" : "N");
}

// Explicit projection keys override what a UTM code says, for libgeotiff and GDAL alike (a
// false northing of 10000000 makes zone 33N zone 33S to GDAL); a grid made from the code would
// then lie elsewhere. The first parameter that is not the zone's, or "".
std::string utmContradiction(const GTIFDefn& d, int zone)
{
    if (d.CTProjection != CT_TransverseMercator)
        return "its projection method is not Transverse Mercator";
    const struct {
        int key;
        const char* name;
        double want, tolerance;
    } kParams[] = {
        {ProjNatOriginLatGeoKey, "latitude of origin", 0, 1e-9},
        {ProjNatOriginLongGeoKey, "central meridian", 6.0 * std::abs(zone) - 183, 1e-9},
        {ProjScaleAtNatOriginGeoKey, "scale factor", 0.9996, 1e-12},
        {ProjFalseEastingGeoKey, "false easting", 500000, 1e-6},
        {ProjFalseNorthingGeoKey, "false northing", zone < 0 ? 10000000.0 : 0.0, 1e-6},
    };
    for (const auto& p : kParams)
        for (int i = 0; i < d.nParms && i < MAX_GTIF_PROJPARMS; ++i)
            if (d.ProjParmId[i] == p.key && !(std::fabs(d.ProjParm[i] - p.want) <= p.tolerance)) {
                char text[96];
                std::snprintf(text, sizeof text, "its %s is %.10g, where %s has %.10g", p.name, d.ProjParm[i],
                              zoneName(zone).c_str(), p.want);
                return text;
            }
    return "";
}

// The UTM zone of a projected definition, or 0.
int utmZone(const GTIFDefn& d)
{
    for (const auto& z : kUtmZones) {
        const int code = z.userDefined ? (d.PCS == KvUserDefined ? d.ProjCode : 0) : d.PCS;
        if (code >= z.first && code <= z.last)
            return z.sign * (code - z.first + 1);
    }
    return 0;
}

std::string citation(GTIF* gtif, geokey_t key)
{
    char text[512] = "";
    if (GTIFKeyGetASCII(gtif, key, text, sizeof text) <= 0)
        return "";
    std::string s = text;
    // Citations often end in a '|' or carry line breaks; one line is wanted.
    std::replace(s.begin(), s.end(), '\n', ' ');
    while (!s.empty() && (s.back() == '|' || s.back() == ' '))
        s.pop_back();
    return s;
}

// The raster's georeferencing as GDAL reads it: x = gt[0] + column gt[1] + row gt[2] and
// y = gt[3] + column gt[4] + row gt[5] at the corners of pixels.
struct GeoTransform {
    std::array<double, 6> gt = {};
    /// Positions along the axes, by libgeotiff's arithmetic for a tiepoint at raster (0, 0),
    /// so that such files keep the values they have always had.
    double x(double column) const { return column * gt[1] + gt[0]; }
    double y(double row) const { return row * gt[5] + gt[3]; }
};

std::string pixelsText(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", v);
    return text;
}

// The largest distance, in pixels of `a`, between the places `a` and `b` give the raster's
// corners.
double pixelsApart(const GeoTransform& a, const GeoTransform& b, double w, double h)
{
    double most = 0;
    for (double col : {0.0, w})
        for (double row : {0.0, h}) {
            const double dx = (b.gt[0] + col * b.gt[1] + row * b.gt[2]) - (a.gt[0] + col * a.gt[1] + row * a.gt[2]);
            const double dy = (b.gt[3] + col * b.gt[4] + row * b.gt[5]) - (a.gt[3] + col * a.gt[4] + row * a.gt[5]);
            most = std::max({most, std::fabs(dx / a.gt[1]), std::fabs(dy / a.gt[5])});
        }
    return std::isnan(most) ? std::numeric_limits<double>::infinity() : most;
}

// Reads the georeferencing tags as GDAL does, the reader every other tool agrees with: the pixel
// scale with the first tiepoint, else the transformation matrix, and a PixelIsPoint raster's
// positions moved by half a pixel to the corners of its pixels. Tags that place the raster in
// two places, or a scale readers take two ways, are refused rather than read one way.
// The georeferencing tags of the first directory, each null when absent.
struct GeoTags {
    uint16_t scaleCount = 0, tieCount = 0, matrixCount = 0;
    double *scale = nullptr, *tie = nullptr, *matrix = nullptr;

    explicit GeoTags(TIFF* tif)
    {
        if (!TIFFGetField(tif, TIFFTAG_GEOPIXELSCALE, &scaleCount, &scale))
            scale = nullptr, scaleCount = 0;
        if (!TIFFGetField(tif, TIFFTAG_GEOTIEPOINTS, &tieCount, &tie))
            tie = nullptr, tieCount = 0;
        if (!TIFFGetField(tif, TIFFTAG_GEOTRANSMATRIX, &matrixCount, &matrix))
            matrix = nullptr, matrixCount = 0;
    }
};

Outcome readGeoTransform(TIFF* tif, uint32_t width, uint32_t height, bool pixelIsPoint, GeoTransform& out)
{
    const GeoTags tags(tif);
    const double *scale = tags.scale, *tie = tags.tie, *matrix = tags.matrix;
    const uint16_t scaleCount = tags.scaleCount, tieCount = tags.tieCount;
    const bool haveScale = scaleCount >= 2 && scale[0] != 0 && scale[1] != 0;
    const bool haveTie = tieCount >= 6;
    const bool haveMatrix = tags.matrixCount == 16;

    // A negative ScaleY means rows running south to north to libgeotiff, and north up to GDAL,
    // which takes it for a writer's slip: either reading would put some users' pixels in the
    // wrong place, whatever else the file holds.
    if (haveScale && scale[1] < 0)
        return refuse(RD_AMBIGUOUS_SCALE, "a negative ScaleY in the pixel scale is read as rows running "
                                          "south to north by some readers and as north up by others; "
                                          "store the georeferencing as a transformation matrix");
    GeoTransform fromScale, fromMatrix;
    if (haveScale && haveTie)
        fromScale.gt = {tie[3] - tie[0] * scale[0], scale[0], 0, tie[4] + tie[1] * scale[1], 0, -scale[1]};
    if (haveMatrix)
        fromMatrix.gt = {matrix[3], matrix[0], matrix[1], matrix[7], matrix[4], matrix[5]};

    if (haveScale && haveTie) {
        out = fromScale;
        if (haveMatrix) {
            const double apart = pixelsApart(fromScale, fromMatrix, width, height);
            if (apart > 1e-6)
                return refuse(RD_CONFLICTING_GEOREF,
                              "the transformation matrix places the raster " + pixelsText(apart) +
                                  " pixels away from where its tiepoint and pixel scale place it; "
                                  "readers take one or the other: remove the wrong tags");
        }
    } else if (haveScale) {
        return refuse(RD_TRANSFORM_FAILED, "a pixel scale without a tiepoint does not place the raster");
    } else if (haveMatrix) {
        out = fromMatrix;
    } else if (haveTie && tieCount >= 12) {
        return refuse(RD_TRANSFORM_FAILED,
                      std::to_string(tieCount / 6) + " tiepoints without a pixel scale are ground control "
                      "points, which place the raster only through warping (gdalwarp)");
    } else if (scaleCount >= 2 && (scale[0] == 0 || scale[1] == 0)) {
        return refuse(RD_DEGENERATE, "the georeferencing gives the pixels no size");
    } else {
        return refuse(RD_TRANSFORM_FAILED, "no pixel scale and tiepoint, nor a transformation matrix, "
                                           "place the raster");
    }

    if (pixelIsPoint) {
        // GDAL's reading, and its writing of the PixelIsArea twin of the same raster.
        out.gt[0] -= out.gt[1] * 0.5 + out.gt[2] * 0.5;
        out.gt[3] -= out.gt[4] * 0.5 + out.gt[5] * 0.5;
    }
    return {};
}

// The codes of a definition, or the refusal without a way out.
Outcome gctpCodesFor(const GTIFDefn& defn, GctpCodes& codes, const std::string& citation)
{
    // Without a model type, the keys present tell the model, as other readers take it.
    int model = defn.Model;
    if (model != ModelTypeGeographic && model != ModelTypeProjected && model != ModelTypeGeocentric)
        model = defn.PCS != KvUserDefined || defn.ProjCode != KvUserDefined ? ModelTypeProjected
              : defn.GCS != KvUserDefined ? ModelTypeGeographic : model;
    if (model == ModelTypeGeocentric)
        return refuse(RD_BAD_MODEL, "geocentric coordinates (model type 3) cannot be stored in a grid");
    if (model != ModelTypeGeographic && model != ModelTypeProjected)
        return refuse(RD_BAD_MODEL,
                      "model type " + std::to_string(defn.Model) + " is neither geographic nor projected");
    if (!isWgs84(defn))
        return refuse(RD_NOT_WGS84,
                      "geographic coordinate system is " + geographicName(defn, citation) + ", not WGS 84");

    codes = GctpCodes{gctp::GEO, 0, gctp::SPHERE_WGS_84};
    if (model == ModelTypeGeographic && defn.GCS != KvUserDefined && defn.UOMAngleInDegrees != 1.0)
        // libgeotiff takes the unit key and GDAL the code's own degrees.
        return refuse(RD_BAD_UNIT, "angular unit is " + angleUnitName(defn.UOMAngle) + ", where " +
                                       geographicName(defn, citation) +
                                       " measures in degrees; readers take one or the other");
    if (model == ModelTypeGeographic)
        return {};
    const int zone = utmZone(defn);
    if (zone == 0 && defn.PCS == KvUserDefined && defn.ProjCode == KvUserDefined &&
        defn.CTProjection == KvUserDefined)
        return refuse(RD_BAD_PROJECTION, "the model type is projected, but the GeoTIFF keys name no projection, "
                                         "only a geographic coordinate system");
    if (zone == 0)
        return refuse(RD_BAD_PROJECTION, projectedName(defn, citation) + " is not a WGS 84 UTM zone");
    if (!inMetres(defn))
        return refuse(RD_BAD_UNIT, "linear unit is " +
                                       (defn.UOMLength == KvUserDefined
                                            ? "user-defined (" + formatReal(defn.UOMLengthInMeters) + " m)"
                                            : lengthUnitName(defn.UOMLength)) +
                                       ", not metre");
    if (const std::string c = utmContradiction(defn, zone); !c.empty())
        return refuse(RD_BAD_PROJECTION, projectedName(defn, citation) + " is contradicted by its own projection "
                                         "keys: " + c + "; readers take one or the other");
    codes.projCode = gctp::UTM;
    codes.zoneCode = zone;
    return {};
}

} // namespace

Outcome gctpFor(const GTIFDefn& defn, GctpCodes& codes, const std::string& citation)
{
    Outcome o = gctpCodesFor(defn, codes, citation);
    // Every coordinate system GDAL knows can be made WGS 84 geographic.
    if (o.code == RD_NOT_WGS84 || o.code == RD_BAD_PROJECTION || o.code == RD_BAD_UNIT)
        o.reason += "; reproject it first: gdalwarp -t_srs EPSG:4326 in.tif out.tif";
    return o;
}

Outcome placeRaster(TIFF* tif, uint32_t width, uint32_t height, bool outerCorners, Placement& out)
{
    GtifPtr gtif(GTIFNew(tif));
    GTIFDefn defn;
    if (!gtif || !GTIFGetDefn(gtif.get(), &defn))
        return refuse(RD_NO_DEFINITION, "no GeoTIFF keys that libgeotiff can read");
    const bool projected = defn.Model == ModelTypeProjected || defn.PCS != KvUserDefined;
    std::string cited = citation(gtif.get(), projected ? PCSCitationGeoKey : GeogCitationGeoKey);
    if (cited.empty())
        cited = citation(gtif.get(), GTCitationGeoKey);
    if (Outcome o = gctpFor(defn, out.codes, cited); o.failed())
        return o;

    short rasterType = RasterPixelIsArea;
    GTIFKeyGet(gtif.get(), GTRasterTypeGeoKey, &rasterType, 0, 1);
    GeoTransform g;
    if (Outcome o = readGeoTransform(tif, width, height, rasterType == RasterPixelIsPoint, g); o.failed())
        return o;

    // A grid's rows run along x and its columns along y; anything turned more than a
    // millionth of a pixel across the raster is not such a grid.
    const double* gt = g.gt.data();
    if (gt[1] == 0 || gt[5] == 0)
        return refuse(RD_DEGENERATE, "the georeferencing gives the pixels no size");
    if (std::fabs(gt[4]) * (width - 1.0) > 1e-6 * std::fabs(gt[5]) ||
        std::fabs(gt[2]) * (height - 1.0) > 1e-6 * std::fabs(gt[1]))
        return refuse(RD_ROTATED, "rotated georeferencing cannot be stored in a grid");

    // The box is that of the raster turned north up and west to east: the upper-left corners
    // of its first and last pixels. Stored the other way round, the north-up raster's first
    // pixel starts at the stored raster's far edge and its last one at the stored first
    // pixel's far side.
    out.flipX = gt[1] < 0;
    out.flipY = gt[5] > 0;
    const double w = width, h = height;
    out.box.left = out.flipX ? g.x(w) : g.x(0);
    out.box.up = out.flipY ? g.y(h) : g.y(0);
    // The far edges lie a pixel beyond the last pixels' upper-left corners.
    const double last = outerCorners ? 0 : 1;
    out.box.right = out.flipX ? g.x(last) : g.x(w - last);
    out.box.bottom = out.flipY ? g.y(last) : g.y(h - last);
    for (double v : {out.box.left, out.box.up, out.box.right, out.box.bottom})
        if (!std::isfinite(v))
            return refuse(RD_TRANSFORM_FAILED, "pixel positions cannot be computed from the georeferencing");

    if (out.codes.projCode == gctp::GEO && defn.UOMAngleInDegrees != 1.0) {
        const double toDegrees = defn.UOMAngleInDegrees;
        if (!(toDegrees > 0) || !std::isfinite(toDegrees))
            return refuse(RD_BAD_UNIT, "angular unit " + std::to_string(defn.UOMAngle) + " cannot be converted to degrees");
        for (double* v : {&out.box.left, &out.box.up, &out.box.right, &out.box.bottom})
            *v *= toDegrees;
    }
    return {};
}

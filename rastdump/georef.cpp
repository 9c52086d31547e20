#include "georef.h"

#include "grid_codes.h"
#include "tiff_handles.h"

#include <algorithm>
#include <cmath>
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

std::string lengthUnitName(int code)
{
    char* name = nullptr;
    GTIFGetUOMLengthInfo(code, &name, nullptr);
    return withCode(taken(name), code);
}

// WGS 84 by its code, or user-defined on its datum, or on its ellipsoid at Greenwich without
// a shift to WGS 84 (which would make it another datum).
bool isWgs84(const GTIFDefn& d)
{
    if (d.GCS == GCS_WGS_84)
        return true;
    if (d.GCS != KvUserDefined)
        return false;
    const bool greenwich = (d.PM == PM_Greenwich || d.PM == KvUserDefined) && d.PMLongToGreenwich == 0;
    bool shifted = false;
    for (int i = 0; i < d.TOWGS84Count; ++i)
        shifted = shifted || d.TOWGS84[i] != 0;
    return greenwich && !shifted && (d.Datum == Datum_WGS84 || d.Ellipsoid == Ellipse_WGS_84);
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

} // namespace

Outcome gctpFor(const GTIFDefn& defn, GctpCodes& codes, const std::string& citation)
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
    if (model == ModelTypeGeographic)
        return {};
    const int zone = utmZone(defn);
    if (zone == 0)
        return refuse(RD_BAD_PROJECTION, projectedName(defn, citation) + " is not a WGS 84 UTM zone");
    if (defn.UOMLength != Linear_Meter)
        return refuse(RD_BAD_UNIT, "linear unit is " + lengthUnitName(defn.UOMLength) + ", not metre");
    codes.projCode = gctp::UTM;
    codes.zoneCode = zone;
    return {};
}

Outcome placeRaster(TIFF* tif, uint32_t width, uint32_t height, Placement& out)
{
    // With a pixel scale (and no transformation matrix), a negative ScaleY means rows running
    // south to north to libgeotiff, and north up to GDAL, which takes it for a writer's slip.
    // Either reading would put some users' pixels in the wrong place.
    uint16_t count = 0;
    double* values = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_GEOTRANSMATRIX, &count, &values) &&
        TIFFGetField(tif, TIFFTAG_GEOPIXELSCALE, &count, &values) && count >= 2 && values[1] < 0)
        return refuse(RD_AMBIGUOUS_SCALE, "a negative ScaleY in the pixel scale is read as rows running "
                                          "south to north by some readers and as north up by others; "
                                          "store the georeferencing as a transformation matrix");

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

    // The first pixel, the last of the first row, the first of the last row, and the last.
    const double lastCol = width - 1.0, lastRow = height - 1.0;
    double x[4] = {0, lastCol, 0, lastCol}, y[4] = {0, 0, lastRow, lastRow};
    for (int i = 0; i < 4; ++i)
        if (!GTIFImageToPCS(gtif.get(), &x[i], &y[i]) || !std::isfinite(x[i]) || !std::isfinite(y[i]))
            return refuse(RD_TRANSFORM_FAILED, "pixel positions cannot be computed from the georeferencing");

    // A grid's rows run along x and its columns along y; anything turned more than a
    // millionth of a pixel across the raster is not such a grid.
    const double stepX = (x[1] - x[0]) / lastCol, stepY = (y[2] - y[0]) / lastRow;
    if (stepX == 0 || stepY == 0)
        return refuse(RD_DEGENERATE, "the georeferencing gives the pixels no size");
    if (std::fabs(y[1] - y[0]) > 1e-6 * std::fabs(stepY) || std::fabs(x[2] - x[0]) > 1e-6 * std::fabs(stepX))
        return refuse(RD_ROTATED, "rotated georeferencing cannot be stored in a grid");
    out.flipX = stepX < 0;
    out.flipY = stepY > 0;
    out.box = BBox{std::min(x[0], x[3]), std::max(y[0], y[3]), std::max(x[0], x[3]), std::min(y[0], y[3])};

    if (out.codes.projCode == gctp::GEO && defn.UOMAngleInDegrees != 1.0) {
        const double toDegrees = defn.UOMAngleInDegrees;
        if (!(toDegrees > 0) || !std::isfinite(toDegrees))
            return refuse(RD_BAD_UNIT, "angular unit " + std::to_string(defn.UOMAngle) + " cannot be converted to degrees");
        for (double* v : {&out.box.left, &out.box.up, &out.box.right, &out.box.bottom})
            *v *= toDegrees;
    }
    return {};
}

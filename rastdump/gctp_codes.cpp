#include "gctp_codes.h"

#include "crs_tables.h"
#include "grid_codes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <initializer_list>
#include <iterator>
#include <strings.h>

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRadian = kPi / 180;

// GCTP's spheroids 0 to 19 as its sphdz() holds them; codes from 20 on differ between GCTP
// versions, so no grid uses them.
const struct {
    double a, b;
} kSpheroids[] = {
    {6378206.4, 6356583.8},      {6378249.145, 6356514.86955}, {6377397.155, 6356078.96284},
    {6378157.5, 6356772.2},      {6378388.0, 6356911.94613},   {6378135.0, 6356750.519915},
    {6377276.3452, 6356075.4133}, {6378145.0, 6356759.769356},  {6378137.0, 6356752.31414},
    {6377563.396, 6356256.91},   {6377304.063, 6356103.039},   {6377340.189, 6356034.448},
    {6378137.0, 6356752.314245}, {6378155.0, 6356773.3205},    {6378160.0, 6356774.719},
    {6378245.0, 6356863.0188},   {6378270.0, 6356794.343479},  {6378166.0, 6356784.283666},
    {6378150.0, 6356768.337303}, {6370997.0, 6370997.0},
};

const double kSemiMajor = 6378137.0;            // of WGS 84 and GRS 80 alike
const double kWgs84Minor = 6356752.314245179;
const double kGrs80Minor = 6356752.314140356;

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

// A parameter as a reason shows it, whatever the locale: "10000000", "0.9996012717".
std::string number(double v)
{
    char text[32];
    const auto res = std::to_chars(text, text + sizeof text, v, std::chars_format::general, 10);
    return std::string(text, res.ptr);
}

// The definition's semi-axes, and whether its datum lets a grid carry them.
struct Earth {
    double a = 0, b = 0;
    bool sphere() const { return a > 0 && std::fabs(a - b) <= 1e-3; }
};

// A grid stores a spheroid, not a datum: readers take its coordinates as WGS 84's. Carried: a
// datum PROJ's database links to WGS 84 by null transformations within metres (crs_tables), an
// unnamed one on either ellipsoid, or, for a projection, any datum on a sphere, whose
// coordinates the grid keeps as they are; all at Greenwich and without a shift to WGS 84,
// which would make them another datum.
bool carried(const GTIFDefn& d, const Earth& e, bool projected)
{
    const bool greenwich = (d.PM == PM_Greenwich || d.PM == KvUserDefined) && d.PMLongToGreenwich == 0;
    bool shifted = false;
    for (int i = 0; i < d.TOWGS84Count; ++i)
        shifted = shifted || d.TOWGS84[i] != 0;
    const bool ours = std::fabs(e.a - kSemiMajor) <= 1e-3 &&
                      (std::fabs(e.b - kWgs84Minor) <= 1e-3 || std::fabs(e.b - kGrs80Minor) <= 1e-3);
    const bool datum = (projected && e.sphere()) ||
                       (ours && (d.Datum == KvUserDefined || d.Datum == Datum_WGS84 || isNullShiftDatum(d.Datum)));
    return greenwich && !shifted && datum;
}

// WGS 84 by its datum, or by its ellipsoid under a user-defined datum, which readers take for WGS
// 84 alike (in two dimensions, whatever the code said: EPSG 4979 is WGS 84 in three).
bool onWgs84(const GTIFDefn& d, const Earth& e)
{
    // The nearer of the two ellipsoids, whose semi-minor axes lie a tenth of a millimetre apart.
    const double apart = std::fabs(e.b - kWgs84Minor);
    return d.Datum == Datum_WGS84 || (d.Datum == KvUserDefined && std::fabs(e.a - kSemiMajor) <= 1e-3 &&
                                      apart <= 1e-3 && apart < std::fabs(e.b - kGrs80Minor));
}

// Snyder's m and t (Map Projections: A Working Manual, 14-15 and 15-9) on an ellipsoid of
// eccentricity e, at latitude phi in radians.
double msfn(double e, double phi)
{
    const double s = e * std::sin(phi);
    return std::cos(phi) / std::sqrt(1 - s * s);
}

double tsfn(double e, double phi)
{
    const double s = e * std::sin(phi);
    return std::tan(kPi / 4 - phi / 2) / std::pow((1 - s) / (1 + s), e / 2);
}

// The root of f between lo and hi, where f changes sign, to the last bit.
template <typename F>
double bisect(F f, double lo, double hi)
{
    const bool rising = f(hi) > f(lo);
    for (int i = 0; i < 200; ++i) {
        const double mid = (lo + hi) / 2;
        if (mid == lo || mid == hi)
            break;
        ((f(mid) > 0) == rising ? hi : lo) = mid;
    }
    return (lo + hi) / 2;
}

// What a method's parameters are read from: the definition's parameters (degrees and metres)
// by the keys libgeotiff files them under, the name of the coordinate system and its spheroid,
// which a method may replace.
struct Input {
    const GTIFDefn& d;
    std::string name;
    Earth earth;
    double p[MAX_GTIF_PROJPARMS] = {};

    bool has(int key) const
    {
        for (int i = 0; i < d.nParms && i < MAX_GTIF_PROJPARMS; ++i)
            if (d.ProjParmId[i] == key)
                return true;
        return false;
    }
    // The parameter filed under the first of `keys` that the definition has, else `absent`.
    double get(std::initializer_list<int> keys, double absent = 0) const
    {
        for (int key : keys)
            for (int i = 0; i < d.nParms && i < MAX_GTIF_PROJPARMS; ++i)
                if (d.ProjParmId[i] == key)
                    return p[i];
        return absent;
    }
    double lat0() const { return get({ProjNatOriginLatGeoKey, ProjFalseOriginLatGeoKey, ProjCenterLatGeoKey}); }
    double lon0() const
    {
        return get({ProjNatOriginLongGeoKey, ProjFalseOriginLongGeoKey, ProjCenterLongGeoKey,
                    ProjStraightVertPoleLongGeoKey});
    }
    double sp1() const { return get({ProjStdParallel1GeoKey}); }
    double sp2() const { return get({ProjStdParallel2GeoKey}); }
    double k0() const { return get({ProjScaleAtNatOriginGeoKey, ProjScaleAtCenterGeoKey}, 1); }
    double fe() const { return get({ProjFalseEastingGeoKey, ProjFalseOriginEastingGeoKey, ProjCenterEastingGeoKey}); }
    double fn() const
    {
        return get({ProjFalseNorthingGeoKey, ProjFalseOriginNorthingGeoKey, ProjCenterNorthingGeoKey});
    }
    double e() const { return std::sqrt(std::max(0.0, 1 - (earth.b / earth.a) * (earth.b / earth.a))); }
};

bool isAngleKey(int key)
{
    static const int kAngles[] = {ProjNatOriginLatGeoKey,  ProjNatOriginLongGeoKey,    ProjFalseOriginLatGeoKey,
                                  ProjFalseOriginLongGeoKey, ProjCenterLatGeoKey,      ProjCenterLongGeoKey,
                                  ProjStdParallel1GeoKey,  ProjStdParallel2GeoKey,     ProjStraightVertPoleLongGeoKey,
                                  ProjAzimuthAngleGeoKey,  ProjRectifiedGridAngleGeoKey};
    return std::find(std::begin(kAngles), std::end(kAngles), key) != std::end(kAngles);
}

void setFalseOrigin(const Input& in, GctpCodes& c)
{
    c.projParam[6] = c.originX = in.fe();
    c.projParam[7] = c.originY = in.fn();
}

// A scale factor the grid cannot hold as it is: the grid holds `kept` instead, with the
// coordinates scaled by kept / k0 about the false origin, which places every pixel exactly.
// The coordinates are then not those of the GeoTIFF's system, which the sidecar must not name.
void fold(const Input& in, GctpCodes& c, double k0, double kept, const std::string& why)
{
    c.scale = kept / k0;
    c.note = "the scale factor " + number(k0) + " of " + in.name + " " + why + ": the grid holds " + number(kept) +
             " with its coordinates scaled by " + number(c.scale) + " to match, which place every pixel where the " +
             "GeoTIFF does, but are not " + in.name + "'s coordinates; the sidecar names no EPSG code";
}

// StructMetadata keeps six decimals of a parameter: a scale factor with more is folded, never
// placed decimetres off at the edge of a national grid.
double keptScale(const Input& in, double k0, GctpCodes& c)
{
    const double kept = std::round(k0 * 1e6) / 1e6;
    if (std::fabs(kept / k0 - 1) > 1e-12)
        fold(in, c, k0, kept, "has more decimals than the six a grid keeps");
    return kept;
}

// The UTM zone (negative in the south) that Transverse Mercator parameters are, or 0.
int utmZoneOf(double lat0, double lon0, double k0, double fe, double fn)
{
    if (!std::isfinite(lon0) || std::fabs(lat0) > 1e-9 || std::fabs(k0 - 0.9996) > 1e-12 ||
        std::fabs(fe - 500000) > 1e-6)
        return 0;
    const long zone = std::lround((lon0 + 183) / 6);
    if (zone < 1 || zone > 60 || std::fabs(lon0 - (6.0 * zone - 183)) > 1e-9)
        return 0;
    if (std::fabs(fn) <= 1e-6)
        return static_cast<int>(zone);
    return std::fabs(fn - 10000000) <= 1e-6 ? -static_cast<int>(zone) : 0;
}

Outcome transverseMercator(Input& in, GctpCodes& c)
{
    const double lat0 = in.lat0(), lon0 = in.lon0(), k0 = in.k0();
    // GCTP's UTM takes its spheroid from the code alone (Clarke 1866 for -1).
    const int zone = utmZoneOf(lat0, lon0, k0, in.fe(), in.fn());
    if (zone != 0 && gctpSphereCode(in.earth.a, in.earth.b) >= 0) {
        c.projCode = gctp::UTM;
        c.zoneCode = zone;
        return {};
    }
    if (!(k0 > 0))
        return refuse(RD_BAD_PROJECTION, in.name + " has a scale factor of " + number(k0));
    c.projCode = gctp::TM;
    c.projParam[2] = keptScale(in, k0, c);
    c.projParam[4] = packedDms(lon0);
    c.projParam[5] = packedDms(lat0);
    setFalseOrigin(in, c);
    return {};
}

// Conic projections have no cone when their parallels lie symmetric about the equator.
Outcome conic(Input& in, GctpCodes& c, int projCode, double sp1, double sp2, double lat0, double lon0)
{
    if (std::fabs(sp1 + sp2) < 1e-9)
        return refuse(RD_BAD_PROJECTION, in.name + " has standard parallels " + number(sp1) + " and " + number(sp2) +
                                             ", symmetric about the equator, which give no cone");
    c.projCode = projCode;
    c.projParam[2] = packedDms(sp1);
    c.projParam[3] = packedDms(sp2);
    c.projParam[4] = packedDms(lon0);
    c.projParam[5] = packedDms(lat0);
    setFalseOrigin(in, c);
    return {};
}

Outcome albers(Input& in, GctpCodes& c)
{
    return conic(in, c, gctp::ALBERS, in.sp1(), in.sp2(), in.lat0(), in.lon0());
}

Outcome lambert2sp(Input& in, GctpCodes& c)
{
    return conic(in, c, gctp::LAMCC, in.sp1(), in.sp2(), in.lat0(), in.lon0());
}

// The one-parallel form is the two-parallel cone through the latitudes where its scale is 1
// (Snyder 15-10 with n = sin lat0): both lat0 when k0 is 1. Over 1 no latitude has scale 1;
// the cone of lat0 then holds it with the coordinates scaled by 1 / k0.
Outcome lambert1sp(Input& in, GctpCodes& c)
{
    const double lat0 = in.lat0(), k0 = in.k0(), phi0 = lat0 * kRadian, e = in.e();
    if (!(std::fabs(lat0) > 1e-9 && std::fabs(lat0) < 90 && k0 > 0))
        return refuse(RD_BAD_PROJECTION, in.name + " has a latitude of origin of " + number(lat0) +
                                             " and a scale factor of " + number(k0) + ", which give no cone");
    double sp1 = lat0, sp2 = lat0;
    if (k0 < 1) {
        const double n = std::sin(phi0), m0 = msfn(e, phi0), t0 = tsfn(e, phi0);
        auto logScale = [&](double phi) {
            return std::log(k0 * m0 / msfn(e, phi)) + n * (std::log(tsfn(e, phi)) - std::log(t0));
        };
        const double pole = kPi / 2 - 1e-12;
        sp1 = bisect(logScale, phi0, pole) / kRadian;
        sp2 = bisect(logScale, -pole, phi0) / kRadian;
    } else if (k0 > 1) {
        fold(in, c, k0, 1, "is over 1, where no latitude has scale 1");
    }
    return conic(in, c, gctp::LAMCC, sp1, sp2, lat0, in.lon0());
}

// GCTP's Mercator takes the latitude of true scale: that of the two-parallel form, or where
// the one-parallel form's scale is 1 (Snyder 7-8: m = k0); EPSG 3857 is its spherical form on
// a sphere of the ellipsoid's semi-major axis, taking the datum's latitudes as the sphere's.
Outcome mercator(Input& in, GctpCodes& c)
{
    const bool pseudo = in.d.Projection == 1024;
    if (std::fabs(in.lat0()) > 1e-9)
        return refuse(RD_BAD_PROJECTION, in.name + " has a latitude of origin of " + number(in.lat0()) +
                                             ", which GCTP's Mercator has no parameter for");
    double latTs = 0;
    const double k0 = in.k0();
    if (pseudo) {
        in.earth.b = in.earth.a;
    } else if (in.has(ProjStdParallel1GeoKey)) {
        if (k0 != 1)
            return refuse(RD_BAD_PROJECTION, in.name + " has both a standard parallel and a scale factor of " +
                                                 number(k0) + "; readers take one or the other");
        latTs = in.sp1();
    } else if (k0 > 0 && k0 < 1) {
        const double e = in.e();
        latTs = bisect([&](double phi) { return msfn(e, phi) - k0; }, 0, kPi / 2) / kRadian;
    } else if (k0 > 1) {
        fold(in, c, k0, 1, "is over 1, where no latitude has scale 1");
    } else if (!(k0 == 1)) {
        return refuse(RD_BAD_PROJECTION, in.name + " has a scale factor of " + number(k0));
    }
    c.projCode = gctp::MERCAT;
    c.projParam[4] = packedDms(in.lon0());
    c.projParam[5] = packedDms(latTs);
    setFalseOrigin(in, c);
    return {};
}

// Variant A (origin at a pole, a scale factor there) is variant B with the latitude where the
// scale is 1: k0 = m_c f / t_c (Snyder 21-32 and 21-33, f below) solved for it; variant B is
// GCTP's own. Over 1 the pole's cone holds it with the coordinates scaled by 1 / k0.
Outcome polarStereographic(Input& in, GctpCodes& c)
{
    const double lat = in.lat0(), k0 = in.k0();
    double latTs = lat;
    if (std::fabs(std::fabs(lat) - 90) <= 1e-9) {
        const double e = in.e(), f = std::sqrt(std::pow(1 + e, 1 + e) * std::pow(1 - e, 1 - e)) / 2;
        if (!(k0 > f))
            return refuse(RD_BAD_PROJECTION, in.name + " has a scale factor of " + number(k0) + " at the pole");
        auto scale = [&](double phi) { return msfn(e, phi) / tsfn(e, phi) * f - k0; };
        if (k0 < 1)
            latTs = std::copysign(bisect(scale, 0, kPi / 2 - 1e-12) / kRadian, lat);
        else if (k0 > 1)
            fold(in, c, k0, 1, "is over 1, where no latitude has scale 1");
    } else if (k0 != 1 || std::fabs(lat) <= 1e-9) {
        return refuse(RD_BAD_PROJECTION, in.name + " has a latitude of true scale of " + number(lat) +
                                             " and a scale factor of " + number(k0) + "; readers take one or the other");
    }
    c.projCode = gctp::PS;
    c.projParam[4] = packedDms(in.lon0());
    c.projParam[5] = packedDms(latTs);
    setFalseOrigin(in, c);
    return {};
}

Outcome lambertAzimuthal(Input& in, GctpCodes& c)
{
    c.projCode = gctp::LAMAZ;
    c.projParam[4] = packedDms(in.lon0());
    c.projParam[5] = packedDms(in.lat0());
    setFalseOrigin(in, c);
    return {};
}

Outcome sinusoidal(Input& in, GctpCodes& c)
{
    c.projCode = gctp::SNSOID;
    c.projParam[4] = packedDms(in.lon0());
    setFalseOrigin(in, c);
    return {};
}

Outcome equirectangular(Input& in, GctpCodes& c)
{
    if (std::fabs(in.lat0()) > 1e-9)
        return refuse(RD_BAD_PROJECTION, in.name + " has a latitude of origin of " + number(in.lat0()) +
                                             ", which GCTP's equirectangular has no parameter for");
    c.projCode = gctp::EQRECT;
    c.projParam[4] = packedDms(in.lon0());
    c.projParam[5] = packedDms(in.sp1());
    setFalseOrigin(in, c);
    return {};
}

// GCTP's equidistant conic reads the second parallel only when told there are two
// (projParam[8]); one parallel is the cone of its own latitude.
Outcome equidistantConic(Input& in, GctpCodes& c)
{
    const double sp1 = in.sp1(), sp2 = in.has(ProjStdParallel2GeoKey) ? in.sp2() : sp1;
    if (Outcome o = conic(in, c, gctp::EQUIDC, sp1, sp2, in.lat0(), in.lon0()); o.failed())
        return o;
    c.projParam[8] = std::fabs(sp1 - sp2) > 1e-12 ? 1 : 0;
    return {};
}

Outcome polyconic(Input& in, GctpCodes& c)
{
    c.projCode = gctp::POLYC;
    c.projParam[4] = packedDms(in.lon0());
    c.projParam[5] = packedDms(in.lat0());
    setFalseOrigin(in, c);
    return {};
}

Outcome azimuthalEquidistant(Input& in, GctpCodes& c)
{
    c.projCode = gctp::AZMEQD;
    c.projParam[4] = packedDms(in.lon0());
    c.projParam[5] = packedDms(in.lat0());
    setFalseOrigin(in, c);
    return {};
}

// On a sphere a scale factor scales every coordinate alike: GCTP's stereographic, which has
// none, holds it with the coordinates scaled by 1 / k0.
Outcome stereographic(Input& in, GctpCodes& c)
{
    const double k0 = in.k0();
    if (!(k0 > 0))
        return refuse(RD_BAD_PROJECTION, in.name + " has a scale factor of " + number(k0));
    if (k0 != 1)
        fold(in, c, k0, 1, "is one GCTP's stereographic has no parameter for");
    c.projCode = gctp::STEREO;
    c.projParam[4] = packedDms(in.lon0());
    c.projParam[5] = packedDms(in.lat0());
    setFalseOrigin(in, c);
    return {};
}

// PROJ's Mollweide is spherical: on an ellipsoid it takes the sphere of the semi-major axis,
// with the datum's latitudes as the sphere's, and so does the grid.
Outcome mollweide(Input& in, GctpCodes& c)
{
    in.earth.b = in.earth.a;
    c.projCode = gctp::MOLL;
    c.projParam[4] = packedDms(in.lon0());
    setFalseOrigin(in, c);
    return {};
}

using Fill = Outcome (*)(Input&, GctpCodes&);

// Measured: Debian's libgctp 2.0 puts (30 E, 20 N) 567 km and (170 E, 70 S) 2200 km from
// PROJ's Robinson on the same sphere.
// Measured on NAD83 / Alaska zone 1: GCTP's oblique Mercator of an azimuth measures from the
// centre as PROJ's does, but GDAL's reading of GCTP's parameters takes them from the natural
// origin without the rectification, 6600 km away.
const char kObliqueMercatorApart[] = "whose GCTP form GDAL reads as another projection (measured from the natural "
                                     "origin, without rectification), putting the grid 6600 km from where GCTP "
                                     "puts it; readers take one or the other";
const char kRobinsonApart[] = "whose GCTP formulas in Debian's HDF-EOS2 place points up to 2200 km from where "
                              "GDAL and PROJ put them";

// GeoTIFF's projection methods as the grid holds them: by GCTP's projection, or refused with
// why. The EPSG methods are those the method's codes may have.
const struct Method {
    int ct;
    const char* name;
    Fill fill;
    bool sphereOnly;   // GCTP's form of it is spherical, and readers differ on the ellipsoidal one
    int epsg[4];
    const char* why;   // for a refused method
} kMethods[] = {
    {CT_TransverseMercator, "Transverse Mercator", transverseMercator, false, {9807}, nullptr},
    {CT_AlbersEqualArea, "Albers Conical Equal Area", albers, false, {9822}, nullptr},
    {CT_LambertConfConic_2SP, "Lambert Conformal Conic", lambert2sp, false, {9802}, nullptr},
    {CT_LambertConfConic_1SP, "Lambert Conformal Conic", lambert1sp, false, {9801}, nullptr},
    {CT_Mercator, "Mercator", mercator, false, {9804, 9805, 1024, 9841}, nullptr},
    {CT_PolarStereographic, "Polar Stereographic", polarStereographic, false, {9810, 9829}, nullptr},
    {CT_LambertAzimEqualArea, "Lambert Azimuthal Equal Area", lambertAzimuthal, false, {9820, 1027}, nullptr},
    {CT_Sinusoidal, "Sinusoidal", sinusoidal, true, {}, nullptr},
    {CT_Equirectangular, "Equirectangular", equirectangular, true, {1028, 1029, 9823, 9842}, nullptr},
    {CT_CylindricalEqualArea, "Cylindrical Equal Area", nullptr, false, {9834},
     "whose GCTP code (97) neither GDAL nor the GCTP of Debian's HDF-EOS2 can place"},
    // libgeotiff gives the EPSG method where GeoTIFF has no code for it.
    {9835, "Cylindrical Equal Area", nullptr, false, {9835},
     "whose GCTP code (97) neither GDAL nor the GCTP of Debian's HDF-EOS2 can place"},
    {CT_ObliqueMercator, "Oblique Mercator", nullptr, false, {9812}, kObliqueMercatorApart},
    {CT_HotineObliqueMercatorAzimuthCenter, "Oblique Mercator", nullptr, false, {9815}, kObliqueMercatorApart},
    {CT_ObliqueMercator_Laborde, "Laborde Oblique Mercator", nullptr, false, {9813}, nullptr},
    {CT_ObliqueMercator_Rosenmund, "Swiss Oblique Mercator", nullptr, false, {9814}, nullptr},
    {CT_ObliqueStereographic, "Oblique Stereographic", nullptr, false, {9809}, nullptr},
    {CT_Stereographic, "Stereographic", stereographic, true, {}, nullptr},
    {CT_TransvMercator_SouthOriented, "Transverse Mercator (South Orientated)", nullptr, false, {9808}, nullptr},
    {CT_AzimuthalEquidistant, "Azimuthal Equidistant", azimuthalEquidistant, true, {}, nullptr},
    {CT_EquidistantConic, "Equidistant Conic", equidistantConic, false, {}, nullptr},
    {CT_CassiniSoldner, "Cassini-Soldner", nullptr, false, {9806}, nullptr},
    {CT_Gnomonic, "Gnomonic", nullptr, false, {}, nullptr},
    {CT_MillerCylindrical, "Miller Cylindrical", nullptr, false, {}, nullptr},
    {CT_Orthographic, "Orthographic", nullptr, false, {}, nullptr},
    {CT_Polyconic, "Polyconic", polyconic, false, {9818}, nullptr},
    {CT_Robinson, "Robinson", nullptr, false, {}, kRobinsonApart},
    {CT_VanDerGrinten, "Van der Grinten", nullptr, false, {}, nullptr},
    {CT_NewZealandMapGrid, "New Zealand Map Grid", nullptr, false, {9811}, nullptr},
    // Methods GeoTIFF and EPSG have no code for, known by the names PROJ gives them where a
    // coordinate system comes as WKT (ESRI's among others).
    {0, "Mollweide", mollweide, false, {}, nullptr},
    {0, "Gall Stereographic", nullptr, false, {}, nullptr},
};

bool sameName(const char* a, const std::string& b)
{
    return !b.empty() && ::strcasecmp(a, b.c_str()) == 0;
}

// The row of GeoTIFF method `ct`, else of the method named `name`.
const Method* methodOf(int ct, const std::string& name = "")
{
    for (const Method& m : kMethods)
        if (m.ct != 0 && m.ct == ct)
            return &m;
    for (const Method& m : kMethods)
        if (sameName(m.name, name))
            return &m;
    return nullptr;
}

std::string methodName(int ct, const std::string& name = "")
{
    const Method* m = methodOf(ct, name);
    return m ? m->name : !name.empty() ? name : "EPSG " + std::to_string(ct);
}

std::string projectedName(const GTIFDefn& d, const std::string& citation, const std::string& method)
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
    if (!citation.empty())
        return "user-defined \"" + citation + "\"";
    return "a user-defined " + methodName(d.CTProjection, method) + " projection";
}

// Metres per unit of a projected system's coordinates: the metre by its code, or by no unit key
// at all, which leaves the projection's own (UTM's is the metre); the US survey foot and the
// international foot, whose coordinates a grid holds converted to metres exactly. 0 for any
// other unit.
double metresPerUnit(const GTIFDefn& d)
{
    constexpr double kUsFoot = 1200.0 / 3937, kFoot = 0.3048;
    const double m = d.UOMLengthInMeters;
    if (d.UOMLength == Linear_Meter || (d.UOMLength == KvUserDefined && m == 1.0))
        return 1;
    if (d.UOMLength == Linear_Foot_US_Survey || (d.UOMLength == KvUserDefined && std::fabs(m / kUsFoot - 1) < 1e-12))
        return kUsFoot;
    if (d.UOMLength == Linear_Foot || (d.UOMLength == KvUserDefined && std::fabs(m / kFoot - 1) < 1e-12))
        return kFoot;
    return 0;
}

// Explicit projection keys override what an EPSG code says, for libgeotiff and GDAL alike (a
// false northing of 10000000 makes zone 33N zone 33S to GDAL); a grid made from one would lie
// elsewhere than the other says. The first key that departs from the code, or "".
std::string contradiction(const GTIFDefn& d, const std::string& name)
{
    short projOp = d.ProjCode, gcs = KvUserDefined, method = 0;
    if (d.PCS != KvUserDefined && !GTIFGetPCSInfo(d.PCS, nullptr, &projOp, nullptr, &gcs))
        return "";
    if (gcs != KvUserDefined && d.GCS != gcs)
        return "its geographic coordinate system is EPSG " + std::to_string(d.GCS) + ", where " + name +
               " is on EPSG " + std::to_string(gcs);
    double want[7] = {};
    if (projOp == KvUserDefined || !GTIFGetProjTRFInfo(projOp, nullptr, &method, want))
        return "";
    // A method without a row is refused whatever the code says.
    const Method* m = methodOf(d.CTProjection);
    if (m && std::find(std::begin(m->epsg), std::end(m->epsg), method) == std::end(m->epsg))
        return "its projection method is " + methodName(d.CTProjection) + ", not that of the code";
    const struct {
        int key;
        const char* what;
    } kNames[] = {
        {ProjNatOriginLatGeoKey, "latitude of origin"},   {ProjFalseOriginLatGeoKey, "latitude of origin"},
        {ProjCenterLatGeoKey, "latitude of origin"},      {ProjNatOriginLongGeoKey, "central meridian"},
        {ProjFalseOriginLongGeoKey, "central meridian"},  {ProjCenterLongGeoKey, "central meridian"},
        {ProjStraightVertPoleLongGeoKey, "central meridian"}, {ProjStdParallel1GeoKey, "first standard parallel"},
        {ProjStdParallel2GeoKey, "second standard parallel"}, {ProjScaleAtNatOriginGeoKey, "scale factor"},
        {ProjFalseEastingGeoKey, "false easting"},        {ProjFalseNorthingGeoKey, "false northing"},
    };
    for (int i = 0; i < 7 && i < d.nParms; ++i)
        for (const auto& k : kNames)
            if (d.ProjParmId[i] == k.key &&
                !(std::fabs(d.ProjParm[i] - want[i]) <= 1e-9 * std::max(1.0, std::fabs(want[i]))))
                return std::string("its ") + k.what + " is " + number(d.ProjParm[i]) + ", where " + name + " has " +
                       number(want[i]);
    return "";
}

// The GCTP spheroid of the earth the projection was given: by its code, or by its axes.
void setSpheroid(const Earth& e, GctpCodes& c)
{
    c.sphereCode = gctpSphereCode(e.a, e.b);
    if (c.sphereCode == gctp::SPHERE_FROM_PARAMS) {
        c.projParam[0] = e.a;
        c.projParam[1] = e.sphere() ? 0 : e.b;
    }
}

// Coordinates in feet become metres; the sidecar must not name the system in feet.
void noteFeet(const std::string& name, int code, GctpCodes& c)
{
    const bool us = c.unitInMetres != 0.3048;
    const int twin = code != KvUserDefined ? sidecarCode(code, c) : 0;
    std::string note = "the coordinates of " + name + " are in " + (us ? "US survey feet" : "feet") +
                       ", which the grid holds in metres (times " + (us ? "1200/3937" : "0.3048") +
                       "), the false easting and northing with them; ";
    if (c.scale != 1)
        note += "see below for the code";
    else if (twin != 0)
        note += "the sidecar names EPSG " + std::to_string(twin) + ", the same system in metres";
    else
        note += "no EPSG code has the same system in metres, so the sidecar names none";
    c.note = c.note.empty() ? note : note + "; " + c.note;
}

Outcome projectedCodes(const GTIFDefn& d, const std::string& citation, const std::string& methodText,
                       const Earth& earth, GctpCodes& c)
{
    const std::string name = projectedName(d, citation, methodText);
    if (d.PCS == KvUserDefined && d.ProjCode == KvUserDefined && d.CTProjection == KvUserDefined && methodText.empty())
        return refuse(RD_BAD_PROJECTION, "the model type is projected, but the GeoTIFF keys name no projection, "
                                         "only a geographic coordinate system");
    c.unitInMetres = metresPerUnit(d);
    if (c.unitInMetres == 0)
        return refuse(RD_BAD_UNIT, "linear unit is " +
                                       (d.UOMLength == KvUserDefined
                                            ? "user-defined (" + formatReal(d.UOMLengthInMeters) + " m)"
                                            : lengthUnitName(d.UOMLength)) +
                                       ", not metre, US survey foot or foot");
    // A code in metres with a unit key in feet, or the reverse: readers take one or the other.
    short codeUnit = KvUserDefined;
    double codeMetres = 0;
    if (d.PCS != KvUserDefined && GTIFGetPCSInfo(d.PCS, nullptr, nullptr, &codeUnit, nullptr) &&
        GTIFGetUOMLengthInfo(codeUnit, nullptr, &codeMetres) && std::fabs(codeMetres / c.unitInMetres - 1) > 1e-12)
        return refuse(RD_BAD_UNIT, "linear unit is " +
                                       (d.UOMLength == KvUserDefined
                                            ? "user-defined (" + formatReal(d.UOMLengthInMeters) + " m)"
                                            : lengthUnitName(d.UOMLength)) +
                                       ", where " + name + " measures in " + lengthUnitName(codeUnit) +
                                       "; readers take one or the other");
    if (const std::string s = contradiction(d, name); !s.empty())
        return refuse(RD_BAD_PROJECTION,
                      name + " is contradicted by its own projection keys: " + s + "; readers take one or the other");
    const Method* m = methodOf(d.CTProjection, methodText);
    const std::string method = " uses the projection method " + methodName(d.CTProjection, methodText);
    if (!m || !m->fill)
        return refuse(RD_BAD_PROJECTION, name + method + ", " + (m && m->why ? m->why : "which a grid cannot hold"));
    if (m->sphereOnly && !earth.sphere())
        return refuse(RD_BAD_PROJECTION, name + method + " on an ellipsoid, which GCTP holds only on a sphere");
    Input in{d, name, earth};
    // libgeotiff leaves the angles of user-defined projections in the keys' angular unit.
    const bool fromKeys = d.ProjCode == KvUserDefined;
    for (int i = 0; i < d.nParms && i < MAX_GTIF_PROJPARMS; ++i)
        in.p[i] = d.ProjParm[i] * (fromKeys && isAngleKey(d.ProjParmId[i]) ? d.UOMAngleInDegrees : 1);
    if (Outcome o = m->fill(in, c); o.failed())
        return o;
    if (c.projCode != gctp::UTM)
        setSpheroid(in.earth, c);
    else
        c.sphereCode = gctpSphereCode(in.earth.a, in.earth.b);
    c.epsg = d.PCS != KvUserDefined ? sidecarCode(d.PCS, c) : 0;
    // A UTM zone on WGS 84 is its EPSG code whatever keys said it.
    if (c.projCode == gctp::UTM && onWgs84(d, earth) && c.scale == 1)
        c.epsg = c.zoneCode > 0 ? 32600 + c.zoneCode : 32700 - c.zoneCode;
    if (c.unitInMetres != 1)
        noteFeet(name, d.PCS, c);
    return {};
}

Outcome geographicCodes(const GTIFDefn& d, const std::string& citation, const Earth& earth, GctpCodes& c)
{
    if (d.GCS != KvUserDefined && d.UOMAngleInDegrees != 1.0)
        // libgeotiff takes the unit key and GDAL the code's own degrees.
        return refuse(RD_BAD_UNIT, "angular unit is " + angleUnitName(d.UOMAngle) + ", where " +
                                       geographicName(d, citation) + " measures in degrees; readers take one or the other");
    c.projCode = gctp::GEO;
    c.sphereCode = gctpSphereCode(earth.a, earth.b);
    c.epsg = onWgs84(d, earth) ? 4326 : d.GCS != KvUserDefined ? d.GCS : 0;
    return {};
}

// The codes of a definition, or the refusal without a way out.
Outcome gctpCodesFor(const GTIFDefn& d, GctpCodes& codes, const std::string& citation, const std::string& method)
{
    // The model is GDAL's reading of the keys (gdal_crs), which leaves no other to guess.
    if (d.Model == ModelTypeGeocentric)
        return refuse(RD_BAD_MODEL, "geocentric coordinates (model type 3) cannot be stored in a grid");
    if (d.Model != ModelTypeGeographic && d.Model != ModelTypeProjected)
        return refuse(RD_BAD_MODEL, "model type " + std::to_string(d.Model) + " is neither geographic nor projected");
    const bool projected = d.Model == ModelTypeProjected;
    const Earth earth{d.SemiMajor, d.SemiMinor};
    if (!carried(d, earth, projected))
        return refuse(RD_BAD_DATUM, "geographic coordinate system is " + geographicName(d, citation) +
                                        ", on a datum other than WGS 84 and those within metres of it; "
                                        "a grid stores a spheroid, not a datum");
    return projected ? projectedCodes(d, citation, method, earth, codes) : geographicCodes(d, citation, earth, codes);
}

// The WGS 84 coordinate system to reproject to: the UTM zone of a UTM projection, else
// geographic coordinates.
int wayOut(const GTIFDefn& d)
{
    const int zone = d.CTProjection == CT_TransverseMercator && d.nParms >= 7
                         ? utmZoneOf(d.ProjParm[0], d.ProjParm[1], d.ProjParm[4], d.ProjParm[5], d.ProjParm[6])
                         : 0;
    return zone > 0 ? 32600 + zone : zone < 0 ? 32700 - zone : 4326;
}

} // namespace

Outcome gctpFor(const GTIFDefn& defn, GctpCodes& codes, const std::string& citation, const std::string& method)
{
    codes = GctpCodes{};
    Outcome o = gctpCodesFor(defn, codes, citation, method);
    if (o.code == RD_BAD_DATUM || o.code == RD_BAD_UNIT)
        o.reason += "; reproject it first: gdalwarp -t_srs EPSG:" + std::to_string(wayOut(defn)) + " in.tif out.tif";
    else if (o.code == RD_BAD_PROJECTION)
        o.reason += "; reproject it first: gdalwarp -t_srs EPSG:4326 in.tif out.tif";
    return o;
}

int sidecarCode(int code, const GctpCodes& c)
{
    // A folded scale factor makes the coordinates the system's no more; in feet, the system's
    // twin in metres has them.
    if (c.scale != 1)
        return 0;
    return c.unitInMetres == 1 ? code : metreTwinOf(code);
}

int geotiffMethod(int epsgMethod, const std::string& name)
{
    for (const Method& m : kMethods)
        if (m.ct != 0 && epsgMethod != 0 && std::find(std::begin(m.epsg), std::end(m.epsg), epsgMethod) != std::end(m.epsg))
            return m.ct;
    if (epsgMethod == 0)
        for (const Method& m : kMethods)
            if (m.ct != 0 && sameName(m.name, name))
                return m.ct;
    return KvUserDefined;
}

double packedDms(double degrees)
{
    // Whole microseconds of arc carry into seconds, minutes and degrees exactly (under 2^53).
    const double micro = std::round(std::fabs(degrees) * 3600e6);
    const double d = std::floor(micro / 3600e6);
    const double m = std::floor((micro - d * 3600e6) / 60e6);
    const double s = (micro - d * 3600e6 - m * 60e6) / 1e6;
    const double packed = d * 1e6 + m * 1e3 + s;
    return degrees < 0 && packed != 0 ? -packed : packed;
}

int gctpSphereCode(double a, double b)
{
    // The nearest: WGS 84's and GRS 80's semi-minor axes lie a tenth of a millimetre apart.
    int best = gctp::SPHERE_FROM_PARAMS;
    double bestApart = 1e-3;
    for (int code = 0; code < static_cast<int>(std::size(kSpheroids)); ++code) {
        const double apart = std::max(std::fabs(kSpheroids[code].a - a), std::fabs(kSpheroids[code].b - b));
        if (apart <= bestApart)
            best = code, bestApart = apart;
    }
    return best;
}

bool gctpSpheroid(int code, double& a, double& b)
{
    if (code < 0 || code >= static_cast<int>(std::size(kSpheroids)))
        return false;
    a = kSpheroids[code].a;
    b = kSpheroids[code].b;
    return true;
}

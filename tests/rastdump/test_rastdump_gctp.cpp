// The mapping of normalised GeoTIFF definitions to GCTP's projection, spheroid and parameters,
// without any file: the values GCTP reads, what is folded, what is refused. Where the grids lie
// is the CRS oracle's to prove (tests/pipeline/test_crs_oracle.cpp).
#include "gctp_codes.h"
#include "grid_codes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

// GCTP's own spheroid table (libgctp).
extern "C" void sphdz(long isph, double* parm, double* r_major, double* r_minor, double* radius);

namespace {

// Degrees-to-radians factor; the tests unpack GCTP's packed angles to degrees and multiply by this
// before feeding them to the formulas below.
constexpr double kRadian = 3.14159265358979323846 / 180;
// Semi-minor axes for the two figures, both used with semi-major 6378137; they differ by about
// 0.000105 m, which gctpSphereCode must still tell apart.
const double kWgs84Minor = 6356752.314245179, kGrs80Minor = 6356752.314140356;

// A definition as libgeotiff normalises it: parameters at the indices it files them under.
struct Defn {
    // Value-initialised, so every field the constructor and setters leave alone, including unused
    // ProjParm slots, starts at zero.
    GTIFDefn d{};

    // Describes the figure by its axes a and b, with the ellipsoid code user-defined, on Greenwich
    // with metres and degrees, so each case states its parameters in the units they are read in.
    Defn(short model, short datum, double a, double b)
    {
        d.Model = model;
        // Chained assignment marks all five codes user-defined, so the definition is given by its
        // parameters; cases that need a code (GCS, PCS, Projection) set it afterwards through
        // with().
        d.GCS = d.PCS = d.ProjCode = d.Projection = d.CTProjection = KvUserDefined;
        d.Datum = datum;
        d.Ellipsoid = KvUserDefined;
        d.SemiMajor = a, d.SemiMinor = b;
        d.PM = PM_Greenwich;
        d.UOMLength = Linear_Meter;
        // Both unit factors are 1, so parameters go in as plain metres and degrees; the "Albers in
        // grads" case changes UOMAngleInDegrees to exercise the conversion.
        d.UOMLengthInMeters = d.UOMAngleInDegrees = 1;
        // Seven slots, indices 0 to 6, the highest being where every builder files the false
        // northing.
        d.nParms = 7;
    }
    // Returns *this so the builders below can chain method and param calls on a temporary.
    Defn& method(short ct)
    {
        d.CTProjection = ct;
        return *this;
    }
    // Key and value go to the same index, as libgeotiff files them; a later call at the same index
    // overwrites, and a slot no call touches stays zero, e.g. mercator leaves slot 2 free so a
    // case can add a standard parallel there.
    Defn& param(int index, int key, double value)
    {
        d.ProjParmId[index] = key, d.ProjParm[index] = value;
        return *this;
    }
    // For fields no builder covers, such as unit factors, TOWGS84 or the GCS and PCS codes.
    Defn& with(const std::function<void(GTIFDefn&)>& change)
    {
        change(d);
        return *this;
    }
};

// Projected by default; the datum tests pass ModelTypeGeographic so that only the datum and
// ellipsoid are judged.
Defn grs80(short model = ModelTypeProjected)
{
    return Defn(model, 6269, 6378137, kGrs80Minor);
}

// A sphere has a == b and a user-defined datum, so gctpSphereCode alone decides whether it matches
// a GCTP code.
Defn sphere(double r)
{
    return Defn(ModelTypeProjected, KvUserDefined, r, r);
}

// Slots 2 and 3 stay zero; angles are in degrees and packed by gctpFor, e.g. lon0 173 becomes
// 173000000.
Defn transverseMercator(Defn d, double lat0, double lon0, double k0, double fe, double fn)
{
    return d.method(CT_TransverseMercator)
        .param(0, ProjNatOriginLatGeoKey, lat0)
        .param(1, ProjNatOriginLongGeoKey, lon0)
        .param(4, ProjScaleAtNatOriginGeoKey, k0)
        .param(5, ProjFalseEastingGeoKey, fe)
        .param(6, ProjFalseNorthingGeoKey, fn);
}

// Only lat0 and k0 vary between cases; the central meridian 3 and the false origin 700000, 6600000
// are fixed.
Defn lambert1sp(double lat0, double k0)
{
    return grs80()
        .method(CT_LambertConfConic_1SP)
        .param(0, ProjNatOriginLatGeoKey, lat0)
        .param(1, ProjNatOriginLongGeoKey, 3)
        .param(4, ProjScaleAtNatOriginGeoKey, k0)
        .param(5, ProjFalseEastingGeoKey, 700000)
        .param(6, ProjFalseNorthingGeoKey, 6600000);
}

// Slot 0 carries the latitude of origin, which the refused cases set non-zero; central meridian
// -43 and false origin 5000000, 10000000 are fixed.
Defn mercator(Defn d, double lat0, double k0)
{
    return d.method(CT_Mercator)
        .param(0, ProjNatOriginLatGeoKey, lat0)
        .param(1, ProjNatOriginLongGeoKey, -43)
        .param(4, ProjScaleAtNatOriginGeoKey, k0)
        .param(5, ProjFalseEastingGeoKey, 5000000)
        .param(6, ProjFalseNorthingGeoKey, 10000000);
}

// Slot 0 is the latitude at which k0 applies: at a pole (variant A) a k0 below 1 is turned into a
// latitude of true scale, elsewhere (variant B) only k0 1 is accepted.
Defn polar(Defn d, double lat, double k0)
{
    return d.method(CT_PolarStereographic)
        .param(0, ProjNatOriginLatGeoKey, lat)
        .param(1, ProjStraightVertPoleLongGeoKey, -45)
        .param(4, ProjScaleAtNatOriginGeoKey, k0)
        .param(5, ProjFalseEastingGeoKey, 2000000)
        .param(6, ProjFalseNorthingGeoKey, 2000000);
}

// Two standard parallels in slots 0 and 1 and the origin at 23, -96; slot 4 stays empty because
// these methods take no scale factor.
Defn conic(short ct, double sp1, double sp2)
{
    return grs80()
        .method(ct)
        .param(0, ProjStdParallel1GeoKey, sp1)
        .param(1, ProjStdParallel2GeoKey, sp2)
        .param(2, ProjNatOriginLatGeoKey, 23)
        .param(3, ProjNatOriginLongGeoKey, -96)
        .param(5, ProjFalseEastingGeoKey, 0)
        .param(6, ProjFalseNorthingGeoKey, 0);
}

// sp1 defaults to 0; for Equirectangular it is the standard parallel, which reaches GCTP as
// projParam[5] (30 becomes 30000000).
Defn centred(Defn d, short ct, double lat, double lon, double sp1 = 0)
{
    return d.method(ct)
        .param(0, ProjCenterLatGeoKey, lat)
        .param(1, ProjCenterLongGeoKey, lon)
        .param(2, ProjStdParallel1GeoKey, sp1)
        .param(5, ProjFalseEastingGeoKey, 0)
        .param(6, ProjFalseNorthingGeoKey, 0);
}

// Snyder's m and t, written again here so that the solved latitudes are checked by formulas of
// their own.
double m(double e, double phi)
{
    // m = cos φ / sqrt(1 − e² sin² φ), the radius of the parallel over a; on the equator it is 1.
    return std::cos(phi) / std::sqrt(1 - e * e * std::sin(phi) * std::sin(phi));
}

double t(double e, double phi)
{
    // s = e sin φ, so t = tan(π/4 − φ/2) / ((1 − s)/(1 + s))^(e/2).
    const double s = e * std::sin(phi);
    return std::tan(3.14159265358979323846 / 4 - phi / 2) / std::pow((1 - s) / (1 + s), e / 2);
}

// Inverts GCTP's packed DDDMMMSSS.SS angles to decimal degrees.
double unpacked(double packed)
{
    const double a = std::fabs(packed);
    // Example: 2020014.025 splits into d = 2, mm = 20, s = 14.025, giving 2 + 20/60 + 14.025/3600
    // = 2.3372291666…
    const double d = std::floor(a / 1e6), mm = std::floor((a - d * 1e6) / 1e3), s = a - d * 1e6 - mm * 1e3;
    // The split is done on the magnitude and the sign restored last, so -10006000 gives -(10 +
    // 6/60) = -10.1.
    return std::copysign(d + mm / 60 + s / 3600, packed);
}

} // namespace

TEST(GctpCodes, PackedDegrees)
{
    // Example: 29.5 is 29 degrees 30 minutes, so 29030000. The 5e-7 tolerance is in packed units,
    // which for angles is 5e-7 arcseconds.
    static const struct {
        double degrees, packed;
    } cases[] = {
        {29.5, 29030000},
        {-10.1, -10006000},                      // not 10005060 (minutes rounded down)
        {0, 0},
        {-0.5, -30000},
        {-1e-12, 0},                             // rounds to 0, never -0
        {45.99999999999, 46000000},              // seconds carry into minutes and degrees
        {81.1145178686124, 81006052.264327},
        {-96, -96000000},
        {180, 180000000},
        {2.3372291666666666, 2020014.025},       // the Paris meridian, 2 20' 14.025"
    };
    for (const auto& c : cases) {
        const double got = packedDms(c.degrees);
        EXPECT_NEAR(got, c.packed, 5e-7) << c.degrees;
        // signbit is true for -0.0 as well, so this fails only when packedDms returns negative
        // zero.
        EXPECT_FALSE(std::signbit(got) && got == 0) << c.degrees;
    }
}

// The table a spheroid's code is chosen from is GCTP's own, and the nearest code wins: WGS 84's
// and GRS 80's semi-minor axes lie a tenth of a millimetre apart.
TEST(GctpCodes, SpheroidsAreGctpsOwn)
{
    // For each code, gctpSpheroid must give GCTP's own axes to a nanometre, and gctpSphereCode
    // must map those axes back to that same code, which also requires the twenty pairs to be
    // distinct.
    for (int code = 0; code < 20; ++code) {
        SCOPED_TRACE(code);
        double a = 0, b = 0, gctpA = 0, gctpB = 0, radius = 0, parm[15] = {};
        ASSERT_TRUE(gctpSpheroid(code, a, b));
        sphdz(code, parm, &gctpA, &gctpB, &radius);
        EXPECT_NEAR(a, gctpA, 1e-9);
        EXPECT_NEAR(b, gctpB, 1e-9);
        EXPECT_EQ(gctpSphereCode(a, b), code);
    }
    double a = 0, b = 0;
    // Code 20 and above must be refused, whatever the installed libgctp holds there.
    EXPECT_FALSE(gctpSpheroid(20, a, b)) << "codes from 20 on differ between GCTP versions";
    EXPECT_EQ(gctpSphereCode(6378137, kWgs84Minor), gctp::SPHERE_WGS_84);
    EXPECT_EQ(gctpSphereCode(6378137, kGrs80Minor), gctp::SPHERE_GRS_1980);
    // The table holds 6370997 at code 19 (see the equirectangular case below), so the matching
    // tolerance takes a radius 0.9 mm off and refuses one 2 mm off.
    EXPECT_EQ(gctpSphereCode(6370997.0009, 6370997.0009), 19);
    EXPECT_EQ(gctpSphereCode(6370997.002, 6370997.002), gctp::SPHERE_FROM_PARAMS);
    // A radius in no table row gets SPHERE_FROM_PARAMS, and the parameter test shows it carried in
    // projParam[0] instead.
    EXPECT_EQ(gctpSphereCode(6371007.181, 6371007.181), gctp::SPHERE_FROM_PARAMS);
}

// What each accepted definition gives GCTP, and what is folded: parameters by index, angles in
// packed degrees.
TEST(GctpCodes, ParametersAsGctpReadsThem)
{
    // A nine-decimal scale reaches GCTP rounded to six (0.999967); codes.scale must then be
    // exactly the ratio of the rounded scale to the given one.
    const double indiana = 0.999967 / 0.999966667;
    // Worked case, Albers in grads: angles are multiplied by 0.9, so 10, 50, -96, 23 become 9, 45,
    // -86.4 and 20.7, packed as 9000000, 45000000, -86024000 and 20042000.
    const struct {
        const char* label;
        Defn defn;
        // A negative zone is south: TM at -45 with k0 0.9996, false easting 500000 and false
        // northing 1e7 is UTM zone -23. The same parameters on a sphere stay TM. Every case with
        // sphere code -1 carries its radius in params[0].
        int projCode, zoneCode, sphereCode;
        std::map<int, double> params;   // every other is 0
        // The factor a folded grid's coordinates differ by; 1 when nothing is folded. For example,
        // the one-parallel Lambert with k0 1.00012 gets 1/1.00012.
        double scale;
    } cases[] = {
        {"NZTM", transverseMercator(grs80(), 0, 173, 0.9996, 1600000, 10000000), gctp::TM, 0, 8,
         {{2, 0.9996}, {4, 173000000}, {6, 1600000}, {7, 10000000}}, 1},
        {"a scale of nine decimals", transverseMercator(grs80(), 37.5, -85.66666666666667, 0.999966667, 100000, 250000),
         gctp::TM, 0, 8, {{2, 0.999967}, {4, -85040000}, {5, 37030000}, {6, 100000}, {7, 250000}}, indiana},
        {"UTM 23S by its parameters", transverseMercator(grs80(), 0, -45, 0.9996, 500000, 10000000), gctp::UTM, -23,
         8, {}, 1},
        {"UTM's parameters on a sphere", transverseMercator(sphere(6371000), 0, -45, 0.9996, 500000, 0), gctp::TM, 0,
         -1, {{0, 6371000}, {2, 0.9996}, {4, -45000000}, {6, 500000}}, 1},
        {"Albers", conic(CT_AlbersEqualArea, 29.5, 45.5), gctp::ALBERS, 0, 8,
         {{2, 29030000}, {3, 45030000}, {4, -96000000}, {5, 23000000}}, 1},
        {"Albers in grads", conic(CT_AlbersEqualArea, 10, 50).with([](GTIFDefn& d) { d.UOMAngleInDegrees = 0.9; }),
         gctp::ALBERS, 0, 8, {{2, 9000000}, {3, 45000000}, {4, -86024000}, {5, 20042000}}, 1},
        {"Lambert, one parallel of scale 1", lambert1sp(46.5, 1), gctp::LAMCC, 0, 8,
         {{2, 46030000}, {3, 46030000}, {4, 3000000}, {5, 46030000}, {6, 700000}, {7, 6600000}}, 1},
        {"Lambert, one parallel of scale over 1", lambert1sp(46.5, 1.00012), gctp::LAMCC, 0, 8,
         {{2, 46030000}, {3, 46030000}, {4, 3000000}, {5, 46030000}, {6, 700000}, {7, 6600000}}, 1 / 1.00012},
        {"Mercator, two parallels",
         mercator(grs80(), 0, 1).param(2, ProjStdParallel1GeoKey, -2), gctp::MERCAT, 0, 8,
         {{4, -43000000}, {5, -2000000}, {6, 5000000}, {7, 10000000}}, 1},
        {"Pseudo-Mercator", mercator(Defn(ModelTypeProjected, Datum_WGS84, 6378137, kWgs84Minor), 0, 1)
                                .with([](GTIFDefn& d) { d.Projection = 1024; }),
         gctp::MERCAT, 0, -1, {{0, 6378137}, {4, -43000000}, {6, 5000000}, {7, 10000000}}, 1},
        {"polar stereographic B", polar(grs80(), 70, 1), gctp::PS, 0, 8,
         {{4, -45000000}, {5, 70000000}, {6, 2000000}, {7, 2000000}}, 1},
        {"polar stereographic A of scale 1", polar(grs80(), -90, 1), gctp::PS, 0, 8,
         {{4, -45000000}, {5, -90000000}, {6, 2000000}, {7, 2000000}}, 1},
        {"Lambert azimuthal", centred(grs80(), CT_LambertAzimEqualArea, 52, 10), gctp::LAMAZ, 0, 8,
         {{4, 10000000}, {5, 52000000}}, 1},
        {"sinusoidal on a sphere", centred(sphere(6371007.181), CT_Sinusoidal, 0, 0), gctp::SNSOID, 0, -1,
         {{0, 6371007.181}}, 1},
        {"Lambert azimuthal on a named datum's sphere (EASE-Grid)",
         centred(Defn(ModelTypeProjected, 6053, 6371228, 6371228), CT_LambertAzimEqualArea, 90, 0), gctp::LAMAZ, 0, -1,
         {{0, 6371228}, {5, 90000000}}, 1},
        {"equirectangular on GCTP's sphere", centred(sphere(6370997), CT_Equirectangular, 0, 15, 30),
         gctp::EQRECT, 0, 19, {{4, 15000000}, {5, 30000000}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GctpCodes codes;
        // gctpFor fills codes only through this call; a refusal would leave them meaningless,
        // hence the ASSERT before any field is compared.
        const Outcome o = gctpFor(c.defn.d, codes);
        ASSERT_EQ(o.code, RD_OK) << o.reason;
        EXPECT_EQ(codes.projCode, c.projCode);
        EXPECT_EQ(codes.zoneCode, c.zoneCode);
        EXPECT_EQ(codes.sphereCode, c.sphereCode);
        // Every one of the NPROJPARAM slots is checked, so a value written to a slot the case does
        // not list fails as surely as a wrong listed one.
        for (int i = 0; i < NPROJPARAM; ++i) {
            const auto want = c.params.find(i);
            EXPECT_NEAR(codes.projParam[i], want == c.params.end() ? 0 : want->second, 5e-7) << "projParam " << i;
        }
        // DOUBLE_EQ allows only a few units in the last place, so scale must be computed as the
        // ratio itself and not rounded.
        EXPECT_DOUBLE_EQ(codes.scale, c.scale);
        // A folded grid's coordinates are another system's: it is named by no code, and said so.
        EXPECT_EQ(codes.note.empty(), c.scale == 1);
    }
}

// Latitudes solved from a scale factor, checked by the formulas that define them: the cone of
// the two-parallel Lambert has n = sin(lat0) and scale 1 on both parallels; Mercator and polar
// stereographic have scale k0 where the one-parallel forms have it.
TEST(GctpCodes, LatitudesSolvedFromScaleFactors)
{
    // First eccentricity of GRS 80: e = sqrt(1 − (b/a)²), about 0.0818.
    const double e = std::sqrt(1 - (kGrs80Minor / 6378137) * (kGrs80Minor / 6378137));
    GctpCodes c;
    // A one-parallel Lambert with k0 below 1 must reach GCTP as two parallels, one on each side of
    // 46.8, as checked next.
    ASSERT_EQ(gctpFor(lambert1sp(46.8, 0.99987742).d, c).code, RD_OK);
    const double p1 = unpacked(c.projParam[2]) * kRadian, p2 = unpacked(c.projParam[3]) * kRadian;
    // Snyder's cone constant for two parallels, ln(m1/m2) / ln(t1/t2); equalling sin 46.8° means
    // this cone is the one-parallel cone.
    const double n = std::log(m(e, p1) / m(e, p2)) / std::log(t(e, p1) / t(e, p2));
    EXPECT_NEAR(n, std::sin(46.8 * kRadian), 1e-10);
    EXPECT_GT(p1, 46.8 * kRadian);
    EXPECT_LT(p2, 46.8 * kRadian);
    // The two-parallel cone's scale at the origin latitude is m1 (t0/t1)^n / m0, which must give
    // back the k0 the definition stated.
    const double p0 = 46.8 * kRadian, atOrigin = m(e, p1) * std::pow(t(e, p0) / t(e, p1), n) / m(e, p0);
    EXPECT_NEAR(atOrigin, 0.99987742, 1e-11) << "the scale at the origin of the cone";

    ASSERT_EQ(gctpFor(mercator(grs80(), 0, 0.997).d, c).code, RD_OK);
    // Mercator's scale on the equator is m of the standard parallel, so the latitude placed in
    // projParam[5] must give m = 0.997.
    EXPECT_NEAR(m(e, unpacked(c.projParam[5]) * kRadian), 0.997, 1e-11);

    ASSERT_EQ(gctpFor(polar(grs80(), 90, 0.994).d, c).code, RD_OK);
    const double ts = unpacked(c.projParam[5]) * kRadian;
    // Snyder's polar stereographic scale at the pole for a latitude of true scale ts; it must
    // reproduce the given 0.994.
    const double k0 = m(e, ts) / t(e, ts) * std::sqrt(std::pow(1 + e, 1 + e) * std::pow(1 - e, 1 - e)) / 2;
    EXPECT_NEAR(k0, 0.994, 1e-11);
    EXPECT_NEAR(ts / kRadian, 81 + 6 / 60.0 + 52.3 / 3600, 0.05 / 3600) << "UPS's latitude of true scale, 81 06' 52.3\"";
}

// Definitions GCTP cannot hold exactly, each refused with what it is and why.
TEST(GctpCodes, RefusedDefinitions)
{
    const struct {
        const char* label;
        Defn defn;
        int code;
        // Compared as a prefix, so the rest of the reason may change without breaking the case.
        const char* reason;   // the start of it
    } cases[] = {
        {"Mercator with a latitude of origin", mercator(grs80(), 12, 1), RD_BAD_PROJECTION,
         "a user-defined Mercator projection has a latitude of origin of 12, which GCTP's Mercator has no parameter for"},
        {"Mercator with a parallel and a scale", mercator(grs80(), 0, 0.99).param(2, ProjStdParallel1GeoKey, 10),
         RD_BAD_PROJECTION, "a user-defined Mercator projection has both a standard parallel and a scale factor of 0.99"},
        {"polar stereographic B with a scale", polar(grs80(), 70, 0.99), RD_BAD_PROJECTION,
         "a user-defined Polar Stereographic projection has a latitude of true scale of 70 and a scale factor of 0.99"},
        {"polar stereographic A of scale 0.4", polar(grs80(), 90, 0.4), RD_BAD_PROJECTION,
         "a user-defined Polar Stereographic projection has a scale factor of 0.4 at the pole"},
        {"Albers symmetric about the equator", conic(CT_AlbersEqualArea, 30, -30), RD_BAD_PROJECTION,
         "a user-defined Albers Conical Equal Area projection has standard parallels 30 and -30, symmetric"},
        {"Lambert on the equator", lambert1sp(0, 1), RD_BAD_PROJECTION,
         "a user-defined Lambert Conformal Conic projection has a latitude of origin of 0"},
        {"sinusoidal on an ellipsoid", centred(grs80(), CT_Sinusoidal, 0, 0), RD_BAD_PROJECTION,
         "a user-defined Sinusoidal projection uses the projection method Sinusoidal on an ellipsoid"},
        {"equirectangular with a latitude of origin", centred(sphere(6371007.181), CT_Equirectangular, 10, 0),
         RD_BAD_PROJECTION, "a user-defined Equirectangular projection has a latitude of origin of 10"},
        {"cylindrical equal area", centred(grs80(), CT_CylindricalEqualArea, 0, 0), RD_BAD_PROJECTION,
         "a user-defined Cylindrical Equal Area projection uses the projection method Cylindrical Equal Area, "
         "whose GCTP code (97)"},
        {"NAD83 shifted", grs80(ModelTypeGeographic).with([](GTIFDefn& d) { d.TOWGS84Count = 3, d.TOWGS84[0] = 1; }),
         RD_BAD_DATUM, "geographic coordinate system is user-defined (datum 6269, ellipsoid 32767), on a datum other"},
        {"geographic coordinates on a sphere", Defn(ModelTypeGeographic, KvUserDefined, 6371007.181, 6371007.181),
         RD_BAD_DATUM, "geographic coordinate system is user-defined (datum 32767, ellipsoid 32767), on a datum"},
        {"NAD83 on another ellipsoid", Defn(ModelTypeGeographic, 6269, 6378206.4, 6356583.8), RD_BAD_DATUM,
         "geographic coordinate system is user-defined (datum 6269, ellipsoid 32767)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GctpCodes codes;
        const Outcome o = gctpFor(c.defn.d, codes);
        EXPECT_EQ(o.code, c.code);
        // If the reason is shorter than the expected prefix, substr returns it whole and the
        // comparison fails.
        EXPECT_EQ(o.reason.substr(0, std::string(c.reason).size()), c.reason) << o.reason;
    }
}

// A datum is carried where PROJ's database links it to WGS 84 by null transformations within
// metres, whatever list of names: national datums on GRS 80 and on the WGS 84 ellipsoid, and
// EPSG's unnamed ones; a datum on GRS 80 that lies hundreds of metres off is refused like any
// other, as is one that nothing but a ballpark offset links to WGS 84.
TEST(GctpCodes, DatumsByTheRule)
{
    const double wgs84Minor = kWgs84Minor;
    const struct {
        const char* label;
        short datum;
        // The semi-minor axis; a is 6378137 for every case, so the last case pairs a datum code
        // with an ellipsoid other than its own.
        double b;
        bool carried;
    } cases[] = {
        {"SWEREF99", 6619, kGrs80Minor, true},
        {"ETRF2000-PL", 1305, kGrs80Minor, true},
        {"ISN2004", 1060, kGrs80Minor, true},
        {"NAD83(CSRS)v6", 1197, kGrs80Minor, true},
        {"Hartebeesthoek94, on the WGS 84 ellipsoid", 6148, wgs84Minor, true},
        {"SVY21, on the WGS 84 ellipsoid", 6757, wgs84Minor, true},
        {"not specified, based on GRS 1980", 6019, kGrs80Minor, true},
        {"GGRS87, on GRS 80 but 200 m off", 6121, kGrs80Minor, false},
        {"Israel 1993, on GRS 80 but 50 m off", 6141, kGrs80Minor, false},
        {"NAD83(FBN), linked by a ballpark offset only", 1211, kGrs80Minor, false},
        {"SWEREF99 on the wrong ellipsoid", 6619, 6356911.94613, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        GctpCodes codes;
        // Geographic model, so no projection is involved and only the datum decides between RD_OK
        // and RD_BAD_DATUM.
        const Outcome o = gctpFor(Defn(ModelTypeGeographic, c.datum, 6378137, c.b).d, codes);
        EXPECT_EQ(o.code, c.carried ? RD_OK : RD_BAD_DATUM) << o.reason;
    }
}

// Every system with an EPSG code is named by it in the sidecar's crs line, WGS 84 and its UTM zones
// included, however the keys gave them; user-defined systems on other datums have none.
TEST(GctpCodes, EpsgCodeOfEverySystemThatHasOne)
{
    const struct {
        const char* label;
        Defn defn;
        // 0 where the system has no EPSG code; the three-dimensional case expects 4326, not the
        // GCS it was given.
        int epsg;
    } cases[] = {
        {"WGS 84", Defn(ModelTypeGeographic, Datum_WGS84, 6378137, kWgs84Minor).with([](GTIFDefn& d) { d.GCS = 4326; }),
         4326},
        {"WGS 84 in three dimensions",
         Defn(ModelTypeGeographic, Datum_WGS84, 6378137, kWgs84Minor).with([](GTIFDefn& d) { d.GCS = 4979; }), 4326},
        {"user-defined on the WGS 84 ellipsoid", Defn(ModelTypeGeographic, KvUserDefined, 6378137, kWgs84Minor), 4326},
        {"NAD83", grs80(ModelTypeGeographic).with([](GTIFDefn& d) { d.GCS = 4269; }), 4269},
        {"user-defined on GRS 80", grs80(ModelTypeGeographic).with([](GTIFDefn& d) { d.Datum = KvUserDefined; }), 0},
        {"WGS 84 / UTM zone 33N",
         transverseMercator(Defn(ModelTypeProjected, Datum_WGS84, 6378137, kWgs84Minor), 0, 15, 0.9996, 500000, 0)
             .with([](GTIFDefn& d) { d.PCS = 32633, d.GCS = 4326; }),
         32633},
        {"user-defined UTM zone 33S on WGS 84",
         transverseMercator(Defn(ModelTypeProjected, Datum_WGS84, 6378137, kWgs84Minor), 0, 15, 0.9996, 500000, 1e7),
         32733},
        {"user-defined UTM zone 33N on GRS 80",
         transverseMercator(Defn(ModelTypeProjected, KvUserDefined, 6378137, kGrs80Minor), 0, 15, 0.9996, 500000, 0),
         0},
        {"ETRS89 / UTM zone 33N",
         transverseMercator(Defn(ModelTypeProjected, 6258, 6378137, kGrs80Minor), 0, 15, 0.9996, 500000, 0)
             .with([](GTIFDefn& d) { d.PCS = 25833, d.GCS = 4258; }),
         25833},
    };
    for (const auto& c : cases) {
        GctpCodes codes;
        // The label is streamed on each expectation instead of a SCOPED_TRACE, so failures still
        // name the case.
        ASSERT_EQ(gctpFor(c.defn.d, codes).code, RD_OK) << c.label;
        EXPECT_EQ(codes.epsg, c.epsg) << c.label;
    }
}

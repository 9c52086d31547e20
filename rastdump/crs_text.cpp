/*
 * Reads a coordinate system given as text through PROJ and turns it into the GTIFDefn that
 * libgeotiff would build from GeoTIFF keys, along with the system's name, method, axis indices and
 * EPSG code. readTextCrs uses a fresh PROJ context on each call. It keeps only the first
 * sub-system of a compound system, and it takes the source of a bound system together with its
 * seven TOWGS84 values. It then refuses anything that is neither geographic nor projected. Every
 * code starts as user-defined and is replaced only where PROJ gives an EPSG identifier. Lengths
 * are turned into metres and angles into degrees, and kParameters routes each projection parameter
 * to its libgeotiff slot.
 */
#include "crs_text.h"

#include "gctp_codes.h"

#include <proj.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

// Radians in one degree: dividing a PROJ to-radians factor by it gives degrees per unit.
constexpr double kRadian = 3.14159265358979323846 / 180;

// Deleters that let unique_ptr free PROJ contexts and objects on every refusal path; ctx is
// declared before the objects in readTextCrs, so it is destroyed after them.
struct ContextCloser {
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct ObjectCloser {
    void operator()(PJ* p) const { proj_destroy(p); }
};
using ContextPtr = std::unique_ptr<PJ_CONTEXT, ContextCloser>;
using ObjectPtr = std::unique_ptr<PJ, ObjectCloser>;

// Radians per unit as degrees per unit: a degree given to fifteen digits, as WKT gives it, is
// the degree.
double degreesPer(double radians)
{
    // A WKT degree of 0.0174532925199433 divides to within 1e-12 of 1 and becomes exactly 1; a
    // grad (0.015707963267949) gives 0.9.
    const double degrees = radians / kRadian;
    return std::fabs(degrees - 1) < 1e-12 ? 1.0 : degrees;
}

// An EPSG code of a PROJ object, or KvUserDefined.
int epsgOf(const PJ* object)
{
    // Only the object's first identifier is looked at; any authority other than EPSG gives
    // KvUserDefined.
    const char* auth = proj_get_id_auth_name(object, 0);
    const char* code = proj_get_id_code(object, 0);
    if (!auth || !code || std::strcmp(auth, "EPSG") != 0)
        return KvUserDefined;
    const long c = std::strtol(code, nullptr, 10);
    // A code that does not parse (strtol gives 0), or that lies outside 1 to KvUserDefined - 1,
    // becomes KvUserDefined.
    return c > 0 && c < KvUserDefined ? static_cast<int>(c) : KvUserDefined;
}

// The GeoTIFF key libgeotiff files an EPSG parameter under, and the place it gives it.
const struct {
    // EPSG parameter code, the GeoTIFF key it is filed under, and its index in ProjParm and
    // ProjParmId.
    int epsg;
    int key;
    int slot;
} kParameters[] = {
    {8801, ProjNatOriginLatGeoKey, 0},         {8802, ProjNatOriginLongGeoKey, 1},
    {8805, ProjScaleAtNatOriginGeoKey, 4},     {8806, ProjFalseEastingGeoKey, 5},
    {8807, ProjFalseNorthingGeoKey, 6},        {8811, ProjCenterLatGeoKey, 0},
    {8812, ProjCenterLongGeoKey, 1},           {8813, ProjAzimuthAngleGeoKey, 2},
    {8814, ProjRectifiedGridAngleGeoKey, 3},   {8815, ProjScaleAtCenterGeoKey, 4},
    {8816, ProjCenterEastingGeoKey, 5},        {8817, ProjCenterNorthingGeoKey, 6},
    {8821, ProjFalseOriginLatGeoKey, 0},       {8822, ProjFalseOriginLongGeoKey, 1},
    {8823, ProjStdParallel1GeoKey, 2},         {8824, ProjStdParallel2GeoKey, 3},
    {8826, ProjFalseOriginEastingGeoKey, 5},   {8827, ProjFalseOriginNorthingGeoKey, 6},
    // Polar stereographic variant B: the latitude of true scale where variant A has its origin.
    {8832, ProjNatOriginLatGeoKey, 0},         {8833, ProjStraightVertPoleLongGeoKey, 1},
};

// The conversion's parameters in degrees and metres, where libgeotiff puts them. False when
// one has no place (a method of other parameters, which no grid holds either).
bool fillParameters(PJ_CONTEXT* ctx, const PJ* conversion, GTIFDefn& d)
{
    // Seven slots, 0 to 6. A slot that no parameter names keeps the zero left by readTextCrs
    // resetting `out`.
    d.nParms = 7;
    const int count = proj_coordoperation_get_param_count(ctx, conversion);
    for (int i = 0; i < count; ++i) {
        const char *code = nullptr, *category = nullptr;
        double value = 0, toUnit = 1;
        if (!proj_coordoperation_get_param(ctx, conversion, i, nullptr, nullptr, &code, &value, nullptr, &toUnit,
                                           nullptr, nullptr, nullptr, &category))
            return false;
        // A missing or non-numeric code gives 0, which matches no entry, so the whole conversion
        // is refused.
        const int epsg = code ? std::atoi(code) : 0;
        const auto* p = std::find_if(std::begin(kParameters), std::end(kParameters),
                                     [epsg](const auto& k) { return k.epsg == epsg; });
        if (p == std::end(kParameters))
            return false;
        const bool angle = category && std::strcmp(category, "angular") == 0;
        const bool length = category && std::strcmp(category, "linear") == 0;
        d.ProjParmId[p->slot] = p->key;
        // Angles become degrees, lengths become metres, and anything else (a scale factor) is kept
        // as given: a false easting of 500000 with toUnit 0.3048006096 becomes 152400.3048 m.
        d.ProjParm[p->slot] = angle ? value * degreesPer(toUnit) : length ? value * toUnit : value;
    }
    return true;
}

// What PROJ makes of GDAL's user input: a PROJ string is a coordinate system there.
std::string asUserInput(const std::string& text)
{
    // "+proj=utm +zone=33" gets " +type=crs" appended so that PROJ builds a coordinate system
    // rather than an operation; text that already has type=crs is kept as it is.
    const bool projString = text.compare(0, 5, "+proj") == 0 || text.compare(0, 5, "proj=") == 0;
    return projString && text.find("type=crs") == std::string::npos ? text + " +type=crs" : text;
}

} // namespace

Outcome readTextCrs(const std::string& text, const std::string& what, int unreadable, TextCrs& out)
{
    // Cleared first, so that a refusal returns no values left from an earlier call.
    out = TextCrs{};
    ContextPtr ctx(proj_context_create());
    // If context creation fails, crs stays null and the text is refused as unreadable.
    ObjectPtr crs(ctx ? proj_create(ctx.get(), asUserInput(text).c_str()) : nullptr);
    if (!crs)
        return refuse(unreadable, what + " is no coordinate system PROJ can read (\"" + text.substr(0, 60) +
                                      (text.size() > 60 ? "...\")" : "\")"));
    // The horizontal part of a compound system; the base of a system bound to WGS 84, with the
    // shift that binds it.
    if (proj_get_type(crs.get()) == PJ_TYPE_COMPOUND_CRS)
        crs.reset(proj_crs_get_sub_crs(ctx.get(), crs.get(), 0));
    double towgs84[7] = {};
    bool bound = false;
    // crs can be null here when the compound system gave no sub-system; the type then reads as
    // unknown and is refused below.
    if (crs && proj_get_type(crs.get()) == PJ_TYPE_BOUND_CRS) {
        ObjectPtr shift(proj_crs_get_coordoperation(ctx.get(), crs.get()));
        // The seven values exist only for a Helmert-style shift; for any other transformation the
        // call fails, and the system is refused.
        if (!shift || !proj_coordoperation_get_towgs84_values(ctx.get(), shift.get(), towgs84, 7, false))
            return refuse(RD_BAD_DATUM, what + " binds its datum to WGS 84 by a transformation other than a shift; "
                                               "a grid stores a spheroid, not a datum");
        bound = true;
        // From here on, crs is the base system, whose datum and ellipsoid fill the definition.
        crs.reset(proj_get_source_crs(ctx.get(), crs.get()));
    }
    const PJ_TYPE type = crs ? proj_get_type(crs.get()) : PJ_TYPE_UNKNOWN;
    const bool projected = type == PJ_TYPE_PROJECTED_CRS;
    const bool geographic = type == PJ_TYPE_GEOGRAPHIC_2D_CRS || type == PJ_TYPE_GEOGRAPHIC_3D_CRS;
    const char* name = crs ? proj_get_name(crs.get()) : nullptr;
    out.name = name ? name : "";
    if (type == PJ_TYPE_GEOCENTRIC_CRS)
        return refuse(RD_BAD_MODEL, "geocentric coordinates (" + what + ") cannot be stored in a grid");
    if (!projected && !geographic)
        return refuse(RD_BAD_MODEL, what + " gives " + (out.name.empty() ? "a coordinate system" : "\"" + out.name + "\"") +
                                        ", which is neither geographic nor projected");

    GTIFDefn& d = out.defn;
    d.Model = projected ? ModelTypeProjected : ModelTypeGeographic;
    // Every code starts as user-defined and is replaced below only where PROJ gives an EPSG
    // identifier.
    d.PCS = d.GCS = d.ProjCode = d.Projection = d.CTProjection = KvUserDefined;
    d.UOMLength = d.UOMAngle = KvUserDefined;
    // A factor of 1 means metres and degrees; only the first east or west axis changes it.
    d.UOMLengthInMeters = d.UOMAngleInDegrees = 1;
    ObjectPtr datum(proj_crs_get_datum_forced(ctx.get(), crs.get()));
    d.Datum = datum ? epsgOf(datum.get()) : KvUserDefined;
    ObjectPtr ellipsoid(proj_get_ellipsoid(ctx.get(), crs.get()));
    if (!ellipsoid || !proj_ellipsoid_get_parameters(ctx.get(), ellipsoid.get(), &d.SemiMajor, &d.SemiMinor, nullptr,
                                                     nullptr))
        return refuse(unreadable, what + " gives no ellipsoid");
    d.Ellipsoid = epsgOf(ellipsoid.get());
    ObjectPtr meridian(proj_get_prime_meridian(ctx.get(), crs.get()));
    // Without a prime meridian these defaults give 0 degrees, Greenwich.
    double longitude = 0, toRadians = kRadian;
    if (meridian)
        proj_prime_meridian_get_parameters(ctx.get(), meridian.get(), &longitude, &toRadians, nullptr);
    d.PM = meridian ? epsgOf(meridian.get()) : KvUserDefined;
    // Paris at 2.5969213 grads, with toRadians 0.015707963, gives 2.33722917 degrees.
    d.PMLongToGreenwich = longitude * degreesPer(toRadians);
    if (bound) {
        d.TOWGS84Count = 7;
        std::copy(std::begin(towgs84), std::end(towgs84), d.TOWGS84);
    }

    ObjectPtr cs(proj_crs_get_coordinate_system(ctx.get(), crs.get()));
    const int axes = cs ? proj_cs_get_axis_count(ctx.get(), cs.get()) : 0;
    for (int i = 0; i < axes; ++i) {
        const char* direction = nullptr;
        double toUnit = 1;
        if (!proj_cs_get_axis_info(ctx.get(), cs.get(), i, nullptr, nullptr, &direction, &toUnit, nullptr, nullptr,
                                   nullptr) ||
            !direction)
            continue;
        const std::string dir = direction;
        // Only the first east or west axis and the first north or south axis are recorded.
        // EPSG:4326, with latitude first, gives northAxis 0 and eastAxis 1. The unit comes from
        // the east axis alone.
        if ((dir == "east" || dir == "west") && out.eastAxis < 0) {
            out.eastAxis = i;
            if (projected) {
                d.UOMLengthInMeters = toUnit;
                // An axis in international feet (0.3048) gives a user-defined length unit of
                // 0.3048 m.
                d.UOMLength = toUnit == 1 ? Linear_Meter : KvUserDefined;
            } else {
                d.UOMAngleInDegrees = degreesPer(toUnit);
            }
        } else if ((dir == "north" || dir == "south") && out.northAxis < 0) {
            out.northAxis = i;
        }
    }

    if (projected) {
        ObjectPtr conversion(proj_crs_get_coordoperation(ctx.get(), crs.get()));
        const char *method = nullptr, *auth = nullptr, *code = nullptr;
        if (!conversion || !proj_coordoperation_get_method_info(ctx.get(), conversion.get(), &method, &auth, &code))
            return refuse(unreadable, what + " gives a projected coordinate system without a projection");
        out.method = method ? method : "";
        // A method that is not from EPSG gives 0, and geotiffMethod then has only the method's
        // name to go by.
        const int epsgMethod = auth && code && std::strcmp(auth, "EPSG") == 0 ? std::atoi(code) : 0;
        d.CTProjection = static_cast<short>(geotiffMethod(epsgMethod, out.method));
        // libgeotiff gives the method's EPSG code (Pseudo-Mercator's 1024 among them) here.
        d.Projection = static_cast<short>(epsgMethod > 0 && epsgMethod < KvUserDefined ? epsgMethod : KvUserDefined);
        // Parameters already written stay in place; only the projection is marked user-defined.
        if (!fillParameters(ctx.get(), conversion.get(), d))
            d.CTProjection = KvUserDefined;
    }

    int* confidence = nullptr;
    PJ_OBJ_LIST* matches = proj_identify(ctx.get(), crs.get(), "EPSG", nullptr, &confidence);
    // The EPSG code is set only when PROJ's first match has a confidence of 100; otherwise epsg
    // stays 0.
    if (matches && confidence && proj_list_get_count(matches) > 0 && confidence[0] == 100) {
        ObjectPtr match(proj_list_get(ctx.get(), matches, 0));
        if (match) {
            const int code = epsgOf(match.get());
            out.epsg = code == KvUserDefined ? 0 : code;
        }
    }
    proj_int_list_destroy(confidence);
    proj_list_destroy(matches);
    return {};
}

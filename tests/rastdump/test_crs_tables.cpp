// The tables rastdump is built with from PROJ's database, held against PROJ's own answers: the
// transformation to WGS 84 PROJ picks for each datum (as `projinfo -s EPSG:n -t EPSG:4326
// --spatial-test intersects` lists it first), and PROJ's conversion of systems in feet and of
// their metre twins.
#include "crs_tables.h"

#include <proj.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ContextCloser {
    void operator()(PJ_CONTEXT* c) const { proj_context_destroy(c); }
};
struct ObjectCloser {
    void operator()(PJ* p) const { proj_destroy(p); }
};
using Context = std::unique_ptr<PJ_CONTEXT, ContextCloser>;
using Object = std::unique_ptr<PJ, ObjectCloser>;

int codeOf(const PJ* object)
{
    const char* auth = object ? proj_get_id_auth_name(object, 0) : nullptr;
    const char* code = object ? proj_get_id_code(object, 0) : nullptr;
    return auth && code && std::strcmp(auth, "EPSG") == 0 ? std::atoi(code) : 0;
}

Object epsg(PJ_CONTEXT* ctx, int code)
{
    return Object(proj_create(ctx, ("EPSG:" + std::to_string(code)).c_str()));
}

// A PROJ pipeline that only reorders axes and converts units moves no point.
bool movesNothing(const std::string& pipeline)
{
    std::istringstream steps(pipeline);
    for (std::string word; steps >> word;)
        if (word.compare(0, 6, "+proj=") == 0 && word != "+proj=pipeline" && word != "+proj=axisswap" &&
            word != "+proj=unitconvert" && word != "+proj=noop" && word != "+proj=push" && word != "+proj=pop")
            return false;
    return true;
}

struct Choice {
    std::string name;
    double accuracy = -1;   ///< metres, -1 when unknown
    bool ballpark = false, null = false;
    double shift = 0;       ///< metres the operation moves the centre of the area of use
};

// The operation PROJ lists first from `crs` to WGS 84 over the system's area of use.
Choice projChoice(PJ_CONTEXT* ctx, PJ* crs, PJ* wgs84, const double area[4])
{
    Choice c;
    PJ_OPERATION_FACTORY_CONTEXT* factory = proj_create_operation_factory_context(ctx, nullptr);
    proj_operation_factory_context_set_spatial_criterion(ctx, factory, PROJ_SPATIAL_CRITERION_PARTIAL_INTERSECTION);
    // What PROJ can apply here, as proj_create_crs_to_crs (GDAL's choice) has it.
    proj_operation_factory_context_set_grid_availability_use(
        ctx, factory, PROJ_GRID_AVAILABILITY_DISCARD_OPERATION_IF_MISSING_GRID);
    PJ_OBJ_LIST* ops = proj_create_operations(ctx, crs, wgs84, factory);
    if (ops && proj_list_get_count(ops) > 0) {
        Object op(proj_list_get(ctx, ops, 0));
        c.name = proj_get_name(op.get());
        c.accuracy = proj_coordoperation_get_accuracy(ctx, op.get());
        c.ballpark = c.name.compare(0, 8, "Ballpark") == 0;
        const char* text = proj_as_proj_string(ctx, op.get(), PJ_PROJ_5, nullptr);
        c.null = !c.ballpark && text && movesNothing(text);
        // Both systems take latitude first; the distance on the mean sphere.
        const double lat = (area[1] + area[3]) / 2, lon = (area[0] + area[2]) / 2;
        const PJ_COORD moved = proj_trans(op.get(), PJ_FWD, proj_coord(lat, lon, 0, HUGE_VAL));
        const double dlat = (moved.v[0] - lat) * M_PI / 180, dlon = (moved.v[1] - lon) * M_PI / 180;
        c.shift = 6371008.8 * std::hypot(dlat, dlon * std::cos(lat * M_PI / 180));
    }
    proj_list_destroy(ops);
    proj_operation_factory_context_destroy(factory);
    return c;
}

// PROJ's operation from one system to another, longitude or easting first.
Object visualised(PJ_CONTEXT* ctx, PJ* from, PJ* to)
{
    Object op(proj_create_crs_to_crs_from_pj(ctx, from, to, nullptr, nullptr));
    return Object(op ? proj_normalize_for_visualization(ctx, op.get()) : nullptr);
}

// Every EPSG system of `type` with its area of use, the deprecated ones too when asked.
struct Listed {
    int code;
    double area[4];
};

std::vector<Listed> listed(PJ_CONTEXT* ctx, PJ_TYPE type, bool deprecated = false)
{
    PROJ_CRS_LIST_PARAMETERS* params = proj_get_crs_list_parameters_create();
    params->types = &type;
    params->typesCount = 1;
    params->allow_deprecated = deprecated;
    int count = 0;
    PROJ_CRS_INFO** infos = proj_get_crs_info_list_from_database(ctx, "EPSG", params, &count);
    std::vector<Listed> out;
    for (int i = 0; i < count; ++i)
        out.push_back({std::atoi(infos[i]->code),
                       {infos[i]->west_lon_degree, infos[i]->south_lat_degree, infos[i]->east_lon_degree,
                        infos[i]->north_lat_degree}});
    proj_crs_info_list_destroy(infos);
    proj_get_crs_list_parameters_destroy(params);
    return out;
}

} // namespace

// Each datum on the GRS 80 or WGS 84 ellipsoid at Greenwich is in the table exactly where PROJ's
// first transformation to WGS 84 moves nothing and is accurate within the table's 4 m; where
// PROJ picks another, the table's choice is within the bound it states: a sub-metre shift PROJ
// prefers to a null one of a few metres, or a null one of tens of metres left out.
TEST(CrsTables, DatumsAreThoseWherePROJsTransformationIsNull)
{
    Context ctx(proj_context_create());
    Object wgs84 = epsg(ctx.get(), 4326);
    std::set<int> judged;
    int agree = 0;
    for (const Listed& g : listed(ctx.get(), PJ_TYPE_GEOGRAPHIC_2D_CRS)) {
        Object crs = epsg(ctx.get(), g.code);
        Object datum(proj_crs_get_datum_forced(ctx.get(), crs.get()));
        Object ellipsoid(proj_get_ellipsoid(ctx.get(), crs.get()));
        Object meridian(proj_get_prime_meridian(ctx.get(), crs.get()));
        const int ellipsoidCode = codeOf(ellipsoid.get()), datumCode = codeOf(datum.get());
        if ((ellipsoidCode != 7019 && ellipsoidCode != 7030) || codeOf(meridian.get()) != 8901 || datumCode == 0 ||
            !judged.insert(datumCode).second)
            continue;
        SCOPED_TRACE("EPSG " + std::to_string(g.code) + " " + proj_get_name(crs.get()));
        const Choice c = projChoice(ctx.get(), crs.get(), wgs84.get(), g.area);
        const bool inTable = isNullShiftDatum(datumCode);
        const bool within = c.accuracy >= 0 && c.accuracy <= 4;
        if (inTable == (c.null && within)) {
            ++agree;
        } else if (inTable && !c.ballpark) {
            EXPECT_LT(c.shift, 4) << "PROJ's " << c.name;   // false for a shift that is not finite
            std::printf("EPSG %d: in the table; PROJ prefers %s, a shift of %.2f m (accuracy %g m)\n", g.code,
                        c.name.c_str(), c.shift, c.accuracy);
        } else if (inTable) {
            // EPSG's own null transformation to NAD83(2011), which is one to WGS 84 within 2 m.
            EXPECT_EQ(datumCode, 1197) << "PROJ offers only " << c.name;
            std::printf("EPSG %d: in the table; PROJ offers only %s\n", g.code, c.name.c_str());
        } else {
            EXPECT_TRUE(c.null && !within) << "PROJ's " << c.name << " moves nothing within " << c.accuracy << " m";
            std::printf("EPSG %d: not in the table; PROJ's %s moves nothing, within %g m\n", g.code, c.name.c_str(),
                        c.accuracy);
        }
    }
    std::printf("%d datums judged, %d as PROJ judges them\n", static_cast<int>(judged.size()), agree);
    EXPECT_GT(agree, 150);
}

// National datums PROJ takes to WGS 84 by a null transformation, EPSG's unnamed datums on the two
// ellipsoids, and datums metres to hundreds of metres from WGS 84 (or, NAD83(FBN), linked to it
// by nothing but PROJ's ballpark).
TEST(CrsTables, NamedDatums)
{
    static const struct {
        int code;
        bool in;
    } cases[] = {
        {6326, true},  {6269, true},  {6258, true},  {6619, true},  {6173, true},  {1305, true},
        {6180, true},  {6661, true},  {6126, true},  {6761, true},  {6659, true},  {1060, true},
        {1312, true},  {1057, true},  {6747, true},  {1058, true},  {1042, true},  {1120, true},
        {6764, true},  {6190, true},  {6148, true},  {6757, true},  {1197, true},  {6019, true},
        {6030, true},  {6230, false}, {6267, false}, {6277, false}, {6121, false}, {1211, false},
        {6053, false}, {6141, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(isNullShiftDatum(c.code), c.in) << "datum " << c.code;
    size_t count = 0;
    const NullShiftDatum* all = nullShiftDatums(count);
    for (size_t i = 1; i < count; ++i)
        EXPECT_LT(all[i - 1].code, all[i].code) << "sorted, for the binary search";
}

// A system in feet and its metre twin put a point at the same place: the twin's coordinates are
// the feet system's times the foot, within a millimetre.
TEST(CrsTables, MetreTwinsAreTheFeetSystemsInMetres)
{
    Context ctx(proj_context_create());
    int checked = 0;
    for (const Listed& p : listed(ctx.get(), PJ_TYPE_PROJECTED_CRS, true)) {
        const int twin = metreTwinOf(p.code);
        if (twin == 0)
            continue;
        SCOPED_TRACE("EPSG " + std::to_string(p.code) + " and its twin EPSG " + std::to_string(twin));
        Object feet = epsg(ctx.get(), p.code), metres = epsg(ctx.get(), twin);
        Object feetCs(proj_crs_get_coordinate_system(ctx.get(), feet.get()));
        double foot = 0;
        ASSERT_TRUE(proj_cs_get_axis_info(ctx.get(), feetCs.get(), 0, nullptr, nullptr, nullptr, &foot, nullptr,
                                          nullptr, nullptr));
        EXPECT_TRUE(foot == 0.3048 || std::fabs(foot - 1200.0 / 3937) < 1e-15) << foot;
        // The conversion between the two needs no datum: PROJ's pipeline is the projection's.
        // Easting first, as GeoTIFF has it, whatever the order of the systems' axes.
        Object geographic(proj_crs_get_geodetic_crs(ctx.get(), feet.get()));
        Object toFeet = visualised(ctx.get(), geographic.get(), feet.get());
        Object toMetres = visualised(ctx.get(), feet.get(), metres.get());
        ASSERT_TRUE(toFeet && toMetres);
        for (const double f : {-0.3, 0.0, 0.4}) {
            const double lon = (p.area[0] + p.area[2]) / 2 + f * (p.area[2] - p.area[0]) / 2;
            const double lat = (p.area[1] + p.area[3]) / 2 - f * (p.area[3] - p.area[1]) / 2;
            const PJ_COORD inFeet = proj_trans(toFeet.get(), PJ_FWD, proj_coord(lon, lat, 0, HUGE_VAL));
            const PJ_COORD inMetres = proj_trans(toMetres.get(), PJ_FWD, inFeet);
            EXPECT_NEAR(inMetres.v[0], inFeet.v[0] * foot, 1e-3);
            EXPECT_NEAR(inMetres.v[1], inFeet.v[1] * foot, 1e-3);
        }
        ++checked;
    }
    EXPECT_EQ(static_cast<size_t>(checked), metreTwinCount()) << "every twin's system in feet is in the database";
}

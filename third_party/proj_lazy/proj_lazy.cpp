// The PROJ functions that the static libgeotiff and rastdump call, each loading libproj on
// first real use.
//
// libgeotiff normalises WGS 84 and its UTM zones from tables of its own and needs PROJ's
// database only for other codes (rastdump only for coordinate systems given as text), yet
// creates a PROJ context for every definition it reads.
// Linking libproj outright brings in some forty libraries (network, TLS, Kerberos, LDAP,
// SQLite) whose loading and relocation cost several times what converting a small raster
// does. So contexts are handed out as placeholders, and libproj is opened, and the real
// context created, only when a function needs the database. Pointers that are not our
// placeholders (a context made by PROJ itself, or none) are passed on unchanged.
#include <proj.h>

#include <dlfcn.h>

#include <algorithm>
#include <mutex>
#include <new>
#include <vector>

namespace {

// The static local is initialised on the first call only, even under concurrent calls; a failed
// dlopen is kept as null, so later lookups return null without retrying.
void* symbol(const char* name)
{
    static void* const library = ::dlopen(PROJ_SONAME, RTLD_NOW | RTLD_LOCAL);
    // dlsym on the library's own handle finds libproj's definitions, not the same-named wrappers
    // in this file.
    return library ? ::dlsym(library, name) : nullptr;
}

template <typename F>
F* resolve(const char* name)
{
    // Casts the symbol to the exact type of the wrapped declaration; a missing symbol stays null.
    return reinterpret_cast<F*>(symbol(name));
}

// Declares a function-local static named real in the wrapper that uses it, so each symbol is
// looked up once, on that wrapper's first call, and that first lookup is what loads libproj.
#define PROJ_FUNCTION(name) static auto* const real = resolve<decltype(::name)>(#name)

// Handed out in place of a PJ_CONTEXT. context stays null until a call needs PROJ; created records
// that creation was attempted, so a failed real proj_context_create is not retried.
struct Placeholder {
    PJ_CONTEXT* context = nullptr;
    bool created = false;
};

// Guards the placeholder list and each placeholder's lazy creation.
std::mutex placeholdersMutex;
// A function-local static, so the list exists whenever the first proj_context_create runs,
// whatever the order of static initialisation.
std::vector<Placeholder*>& placeholders()
{
    static std::vector<Placeholder*> all;
    return all;
}

// A pointer counts as a placeholder only by its address being in the list and is never
// dereferenced to find out, so foreign contexts and null pass through. The caller must hold
// placeholdersMutex.
Placeholder* asPlaceholder(PJ_CONTEXT* ctx)
{
    auto* p = reinterpret_cast<Placeholder*>(ctx);
    const auto& all = placeholders();
    return std::find(all.begin(), all.end(), p) != all.end() ? p : nullptr;
}

// The context to hand to PROJ: for a placeholder, its real context, made now if need be.
PJ_CONTEXT* contextFor(PJ_CONTEXT* ctx)
{
    // Resolved before the lock is taken, so loading libproj never happens while holding
    // placeholdersMutex.
    PROJ_FUNCTION(proj_context_create);
    std::lock_guard<std::mutex> lock(placeholdersMutex);
    Placeholder* p = asPlaceholder(ctx);
    if (!p)
        return ctx;
    // real is libproj's own proj_context_create, not the wrapper below. Without libproj the
    // placeholder is marked created with a null context, which is then handed on.
    if (!p->created && real) {
        p->context = real();
        p->created = true;
    }
    return p->context;
}

} // namespace

extern "C" {

PJ_CONTEXT* proj_context_create(void)
{
    // nothrow here and the catch below turn running out of memory into a null return, as a C
    // caller expects, instead of an exception crossing extern "C". No libproj is loaded to make a
    // placeholder.
    auto* p = new (std::nothrow) Placeholder;
    if (!p)
        return nullptr;
    std::lock_guard<std::mutex> lock(placeholdersMutex);
    try {
        placeholders().push_back(p);
    } catch (const std::bad_alloc&) {
        delete p;
        return nullptr;
    }
    // This pointer may reach PROJ only through the wrappers in this file, which swap it for the
    // real context.
    return reinterpret_cast<PJ_CONTEXT*>(p);
}

PJ_CONTEXT* proj_context_destroy(PJ_CONTEXT* ctx)
{
    // A pointer that is not a placeholder is passed to PROJ's destroy as given.
    PJ_CONTEXT* context = ctx;
    {
        std::lock_guard<std::mutex> lock(placeholdersMutex);
        if (Placeholder* p = asPlaceholder(ctx)) {
            auto& all = placeholders();
            // Removed from the list before deletion, so the freed address no longer counts as a
            // placeholder.
            all.erase(std::find(all.begin(), all.end(), p));
            context = p->context;
            delete p;
        }
    }
    // A placeholder that never needed PROJ has nothing to destroy, and must not load it.
    if (!context)
        return nullptr;
    // Resolved only after the early return, so destroying an unused placeholder leaves libproj
    // unloaded.
    PROJ_FUNCTION(proj_context_destroy);
    return real ? real(context) : nullptr;
}

PJ* proj_create_from_database(PJ_CONTEXT* ctx, const char* auth_name, const char* code,
                              PJ_CATEGORY category, int usePROJAlternativeGridNames,
                              const char* const* options)
{
    PROJ_FUNCTION(proj_create_from_database);
    // Each context-taking wrapper works the same way: the first call resolves the real function,
    // loading libproj; contextFor swaps a placeholder for its real context; and a missing library
    // or symbol gives the function's failure value (null or 0) without calling anything.
    return real ? real(contextFor(ctx), auth_name, code, category, usePROJAlternativeGridNames, options)
                : nullptr;
}

int proj_uom_get_info_from_database(PJ_CONTEXT* ctx, const char* auth_name, const char* code,
                                    const char** out_name, double* out_conv_factor,
                                    const char** out_category)
{
    PROJ_FUNCTION(proj_uom_get_info_from_database);
    return real ? real(contextFor(ctx), auth_name, code, out_name, out_conv_factor, out_category) : 0;
}

int proj_coordoperation_get_method_info(PJ_CONTEXT* ctx, const PJ* coordoperation,
                                        const char** out_method_name,
                                        const char** out_method_auth_name,
                                        const char** out_method_code)
{
    PROJ_FUNCTION(proj_coordoperation_get_method_info);
    return real ? real(contextFor(ctx), coordoperation, out_method_name, out_method_auth_name,
                       out_method_code)
                : 0;
}

int proj_coordoperation_get_param(PJ_CONTEXT* ctx, const PJ* coordoperation, int index,
                                  const char** out_name, const char** out_auth_name,
                                  const char** out_code, double* out_value,
                                  const char** out_value_string, double* out_unit_conv_factor,
                                  const char** out_unit_name, const char** out_unit_auth_name,
                                  const char** out_unit_code, const char** out_unit_category)
{
    PROJ_FUNCTION(proj_coordoperation_get_param);
    return real ? real(contextFor(ctx), coordoperation, index, out_name, out_auth_name, out_code,
                       out_value, out_value_string, out_unit_conv_factor, out_unit_name,
                       out_unit_auth_name, out_unit_code, out_unit_category)
                : 0;
}

int proj_coordoperation_get_param_count(PJ_CONTEXT* ctx, const PJ* coordoperation)
{
    PROJ_FUNCTION(proj_coordoperation_get_param_count);
    return real ? real(contextFor(ctx), coordoperation) : 0;
}

PJ* proj_crs_get_coordinate_system(PJ_CONTEXT* ctx, const PJ* crs)
{
    PROJ_FUNCTION(proj_crs_get_coordinate_system);
    return real ? real(contextFor(ctx), crs) : nullptr;
}

PJ* proj_crs_get_coordoperation(PJ_CONTEXT* ctx, const PJ* crs)
{
    PROJ_FUNCTION(proj_crs_get_coordoperation);
    return real ? real(contextFor(ctx), crs) : nullptr;
}

PJ* proj_crs_get_datum_forced(PJ_CONTEXT* ctx, const PJ* crs)
{
    PROJ_FUNCTION(proj_crs_get_datum_forced);
    return real ? real(contextFor(ctx), crs) : nullptr;
}

PJ* proj_crs_get_geodetic_crs(PJ_CONTEXT* ctx, const PJ* crs)
{
    PROJ_FUNCTION(proj_crs_get_geodetic_crs);
    return real ? real(contextFor(ctx), crs) : nullptr;
}

int proj_cs_get_axis_info(PJ_CONTEXT* ctx, const PJ* cs, int index, const char** out_name,
                          const char** out_abbrev, const char** out_direction,
                          double* out_unit_conv_factor, const char** out_unit_name,
                          const char** out_unit_auth_name, const char** out_unit_code)
{
    PROJ_FUNCTION(proj_cs_get_axis_info);
    return real ? real(contextFor(ctx), cs, index, out_name, out_abbrev, out_direction,
                       out_unit_conv_factor, out_unit_name, out_unit_auth_name, out_unit_code)
                : 0;
}

int proj_ellipsoid_get_parameters(PJ_CONTEXT* ctx, const PJ* ellipsoid, double* out_semi_major_metre,
                                  double* out_semi_minor_metre, int* out_is_semi_minor_computed,
                                  double* out_inv_flattening)
{
    PROJ_FUNCTION(proj_ellipsoid_get_parameters);
    return real ? real(contextFor(ctx), ellipsoid, out_semi_major_metre, out_semi_minor_metre,
                       out_is_semi_minor_computed, out_inv_flattening)
                : 0;
}

PJ* proj_get_ellipsoid(PJ_CONTEXT* ctx, const PJ* obj)
{
    PROJ_FUNCTION(proj_get_ellipsoid);
    return real ? real(contextFor(ctx), obj) : nullptr;
}

PJ* proj_get_prime_meridian(PJ_CONTEXT* ctx, const PJ* obj)
{
    PROJ_FUNCTION(proj_get_prime_meridian);
    return real ? real(contextFor(ctx), obj) : nullptr;
}

int proj_prime_meridian_get_parameters(PJ_CONTEXT* ctx, const PJ* prime_meridian, double* out_longitude,
                                       double* out_unit_conv_factor, const char** out_unit_name)
{
    PROJ_FUNCTION(proj_prime_meridian_get_parameters);
    return real ? real(contextFor(ctx), prime_meridian, out_longitude, out_unit_conv_factor, out_unit_name)
                : 0;
}

// rastdump's reading of coordinate systems given as text (ESRI PE strings, .aux.xml files).
PJ* proj_create(PJ_CONTEXT* ctx, const char* definition)
{
    PROJ_FUNCTION(proj_create);
    return real ? real(contextFor(ctx), definition) : nullptr;
}

PJ* proj_crs_get_sub_crs(PJ_CONTEXT* ctx, const PJ* crs, int index)
{
    PROJ_FUNCTION(proj_crs_get_sub_crs);
    return real ? real(contextFor(ctx), crs, index) : nullptr;
}

PJ* proj_get_source_crs(PJ_CONTEXT* ctx, const PJ* obj)
{
    PROJ_FUNCTION(proj_get_source_crs);
    return real ? real(contextFor(ctx), obj) : nullptr;
}

int proj_coordoperation_get_towgs84_values(PJ_CONTEXT* ctx, const PJ* coordoperation, double* out_values,
                                           int value_count, int emit_error_if_incompatible)
{
    PROJ_FUNCTION(proj_coordoperation_get_towgs84_values);
    return real ? real(contextFor(ctx), coordoperation, out_values, value_count, emit_error_if_incompatible) : 0;
}

int proj_cs_get_axis_count(PJ_CONTEXT* ctx, const PJ* cs)
{
    PROJ_FUNCTION(proj_cs_get_axis_count);
    // The failure value here is -1, not 0, when libproj or the symbol is missing.
    return real ? real(contextFor(ctx), cs) : -1;
}

PJ_OBJ_LIST* proj_identify(PJ_CONTEXT* ctx, const PJ* obj, const char* auth_name, const char* const* options,
                           int** out_confidence)
{
    PROJ_FUNCTION(proj_identify);
    return real ? real(contextFor(ctx), obj, auth_name, options, out_confidence) : nullptr;
}

PJ* proj_list_get(PJ_CONTEXT* ctx, const PJ_OBJ_LIST* result, int index)
{
    PROJ_FUNCTION(proj_list_get);
    // The list comes from proj_identify, yet the call still takes a context, so a placeholder is
    // swapped here as well.
    return real ? real(contextFor(ctx), result, index) : nullptr;
}

// Objects exist only once libproj is loaded; these take no context, and a null object must
// not load libproj.
const char* proj_get_id_auth_name(const PJ* obj, int index)
{
    // The null check comes before PROJ_FUNCTION because the static initialiser there would
    // otherwise load libproj.
    if (!obj)
        return nullptr;
    PROJ_FUNCTION(proj_get_id_auth_name);
    return real ? real(obj, index) : nullptr;
}

int proj_list_get_count(const PJ_OBJ_LIST* result)
{
    // A null list has no entries, and libproj is not loaded to say so.
    if (!result)
        return 0;
    PROJ_FUNCTION(proj_list_get_count);
    return real ? real(result) : 0;
}

void proj_list_destroy(PJ_OBJ_LIST* result)
{
    // Destroying null does nothing and loads nothing.
    if (!result)
        return;
    PROJ_FUNCTION(proj_list_destroy);
    if (real)
        real(result);
}

void proj_int_list_destroy(int* list)
{
    // As with the other object functions, a null list returns before any lookup.
    if (!list)
        return;
    PROJ_FUNCTION(proj_int_list_destroy);
    if (real)
        real(list);
}

PJ* proj_destroy(PJ* obj)
{
    // Returns null both for a null object and when libproj is unavailable.
    if (!obj)
        return nullptr;
    PROJ_FUNCTION(proj_destroy);
    return real ? real(obj) : nullptr;
}

const char* proj_get_id_code(const PJ* obj, int index)
{
    if (!obj)
        return nullptr;
    PROJ_FUNCTION(proj_get_id_code);
    return real ? real(obj, index) : nullptr;
}

const char* proj_get_name(const PJ* obj)
{
    if (!obj)
        return nullptr;
    PROJ_FUNCTION(proj_get_name);
    return real ? real(obj) : nullptr;
}

PJ_TYPE proj_get_type(const PJ* obj)
{
    // PJ_TYPE_UNKNOWN serves both for a null object and for a missing libproj or symbol.
    if (!obj)
        return PJ_TYPE_UNKNOWN;
    PROJ_FUNCTION(proj_get_type);
    return real ? real(obj) : PJ_TYPE_UNKNOWN;
}

} // extern "C"

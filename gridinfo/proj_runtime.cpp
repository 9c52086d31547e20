/*
 * Loads PROJ with dlopen on first use and calls it through pointers resolved by name, each
 * resolved once into a function-local static. A Session holds one PROJ context and every object
 * made in it, and destroys them when the Session goes out of scope. wkt and lonLatBounds each open
 * a Session and report unavailable() when the library, a function or the context is missing.
 */
#include "proj_runtime.h"

#include <proj.h>

#include <dlfcn.h>

#include <vector>

namespace proj_runtime {

namespace {

void* library()
{
    // The static opens the library only once; the handle is null when opening fails. RTLD_LOCAL
    // keeps PROJ's symbols from resolving other libraries' references.
    static void* const handle = ::dlopen(PROJ_SONAME, RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <typename F>
F* resolve(const char* name)
{
    return library() ? reinterpret_cast<F*>(::dlsym(library(), name)) : nullptr;
}

// Declares a local pointer named like PROJ's function, shadowing it, with the header's own type,
// so each call is checked against the header's signature.
#define PROJ_FUNCTION(name) static auto* const name = resolve<decltype(::name)>(#name)

// A context and the objects made in it, released in the reverse order.
class Session {
public:
    Session()
    {
        PROJ_FUNCTION(proj_context_create);
        if (proj_context_create)
            ctx_ = proj_context_create();
    }
    ~Session()
    {
        PROJ_FUNCTION(proj_destroy);
        PROJ_FUNCTION(proj_context_destroy);
        // Objects are destroyed newest first, then the context they were made in.
        for (auto it = objects_.rbegin(); it != objects_.rend(); ++it)
            proj_destroy(*it);
        if (ctx_)
            proj_context_destroy(ctx_);
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    PJ_CONTEXT* context() const { return ctx_; }
    /// Keeps `p` until the session ends; null stays null.
    PJ* keep(PJ* p)
    {
        if (p)
            objects_.push_back(p);
        return p;
    }
    /// A coordinate system from "EPSG:N" or PROJ parameters.
    PJ* crs(const std::string& text)
    {
        PROJ_FUNCTION(proj_create);
        // A "+proj=" string gets "+type=crs" so that proj_create makes a coordinate system rather
        // than a transformation.
        const std::string definition = text.compare(0, 6, "+proj=") == 0 ? text + " +type=crs" : text;
        return ctx_ ? keep(proj_create(ctx_, definition.c_str())) : nullptr;
    }

private:
    PJ_CONTEXT* ctx_ = nullptr;
    std::vector<PJ*> objects_;
};

std::string unavailable()
{
    // dlerror explains only a failed dlopen; when the library opened but a function or the context
    // is missing, the message ends after the colon.
    return "PROJ (" PROJ_SONAME ") cannot be opened: " + std::string(library() ? "" : ::dlerror());
}

} // namespace

std::string wkt(const std::string& crs, std::string& why)
{
    PROJ_FUNCTION(proj_as_wkt);
    Session s;
    if (!s.context() || !proj_as_wkt) {
        why = unavailable();
        return "";
    }
    PJ* p = s.crs(crs);
    const char* text = p ? proj_as_wkt(s.context(), p, PJ_WKT2_2019, nullptr) : nullptr;
    if (!text)
        why = "PROJ cannot make a coordinate system of " + crs;
    return text ? text : "";
}

bool lonLatBounds(const std::string& crs, const double box[4], double out[4], std::string& why)
{
    PROJ_FUNCTION(proj_create_crs_to_crs_from_pj);
    PROJ_FUNCTION(proj_normalize_for_visualization);
    PROJ_FUNCTION(proj_trans_bounds);
    Session s;
    if (!s.context() || !proj_create_crs_to_crs_from_pj || !proj_normalize_for_visualization || !proj_trans_bounds) {
        why = unavailable();
        return false;
    }
    PJ* from = s.crs(crs);
    PJ* to = s.crs("EPSG:4326");
    PJ* op = from && to ? s.keep(proj_create_crs_to_crs_from_pj(s.context(), from, to, nullptr, nullptr)) : nullptr;
    // Normalizing puts the output in longitude, latitude order, although EPSG:4326 itself orders
    // its axes latitude first.
    PJ* lonLat = op ? s.keep(proj_normalize_for_visualization(s.context(), op)) : nullptr;
    // 21 points along each edge, as GDAL densifies a box it reprojects.
    if (!lonLat || !proj_trans_bounds(s.context(), lonLat, PJ_FWD, box[0], box[1], box[2], box[3], &out[0], &out[1],
                                      &out[2], &out[3], 21)) {
        why = "PROJ cannot take the box of " + crs + " to longitudes and latitudes";
        return false;
    }
    return true;
}

} // namespace proj_runtime

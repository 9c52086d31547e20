#pragma once

#include "metadata.h"
#include "outcome.h"

#include <geo_normalize.h>
#include <geotiffio.h>

#include <string>

/// How a grid describes a GeoTIFF's coordinate system to GCTP: projection, zone, spheroid and
/// parameters (angles in packed DMS), with what the sidecar adds to them.
struct GctpCodes {
    int projCode = 0;
    int zoneCode = 0;
    int sphereCode = 0;
    double projParam[NPROJPARAM] = {};
    /// EPSG code that names the coordinate system in the sidecar's crs line; 0 where it has
    /// none (a user-defined system, a folded scale factor).
    int epsg = 0;
    /// The grid's coordinates are originX + scale (x - originX) and originY + scale (y -
    /// originY) of the GeoTIFF's x and y: a scale other than 1 folds in a scale factor that the
    /// grid's parameters cannot keep.
    double scale = 1;
    double originX = 0;
    double originY = 0;
    /// Metres per unit of the GeoTIFF's coordinates: 1, or a foot's, where the grid holds them
    /// converted to metres (before any scale is applied).
    double unitInMetres = 1;
    /// What the user should know of converted feet or a folded scale factor, or "".
    std::string note;
};

/// The GCTP description of a normalised GeoTIFF definition, or the refusal with its reason and
/// a gdalwarp command that makes the file acceptable. Accepted: geographic coordinates and
/// UTM, Transverse Mercator, Albers, Lambert conformal conic (one or two parallels), Mercator
/// (EPSG 3857 on a sphere of its semi-major axis), polar stereographic (variants A and B) and
/// Lambert azimuthal equal-area, American polyconic, equidistant conic and Mollweide projections,
/// sinusoidal, equirectangular, stereographic and azimuthal equidistant ones on a sphere;
/// in metres or feet (held as metres), on WGS 84 or a datum within metres of it, or (projected)
/// on a sphere.
/// `citation` (the keys' own description) names user-defined systems; `method` names the
/// projection method of a definition read from WKT where it has no GeoTIFF code.
Outcome gctpFor(const GTIFDefn& defn, GctpCodes& codes, const std::string& citation = "",
                const std::string& method = "");

/// The EPSG code for the sidecar's crs line of the system `code` names, as `gctpFor` gave
/// `codes` for it: 0 where a folded scale factor makes the grid's coordinates differ from its;
/// for a system in feet, that of its twin in metres, or 0 where it has none.
int sidecarCode(int code, const GctpCodes& codes);

/// The GeoTIFF code (CT_...) of the projection method with EPSG code `epsgMethod`, or, for a
/// method without one (0), of the method named `name`; KvUserDefined where none has a code.
int geotiffMethod(int epsgMethod, const std::string& name);

/// Decimal degrees as GCTP's packed DMS (DDDMMMSSS.SS), rounded to the millionth of a second
/// that the grid's metadata keeps: 29.5 gives 29030000, -10.1 gives -10006000.
double packedDms(double degrees);

/// GCTP's code (0 to 19) of the spheroid whose semi-axes in metres match `a` and `b` within a
/// millimetre, or -1 when none does.
int gctpSphereCode(double a, double b);

/// The semi-axes of GCTP's spheroid `code` (0 to 19); false for other codes.
bool gctpSpheroid(int code, double& a, double& b);

#include "georef.h"

#include "crs_text.h"
#include "gdal_crs.h"
#include "grid_codes.h"
#include "tiff_handles.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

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

// `none` tells a refusal for want of tags that place the raster, where GDAL turns to the files
// beside it.
Outcome readGeoTransform(TIFF* tif, uint32_t width, uint32_t height, bool pixelIsPoint, GeoTransform& out,
                         bool& none)
{
    none = false;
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
        none = true;
        return refuse(RD_TRANSFORM_FAILED, "a pixel scale without a tiepoint does not place the raster");
    } else if (haveMatrix) {
        out = fromMatrix;
    } else if (haveTie && tieCount >= 12) {
        none = true;
        return refuse(RD_TRANSFORM_FAILED,
                      std::to_string(tieCount / 6) + " tiepoints without a pixel scale are ground control "
                      "points, which place the raster only through warping (gdalwarp)");
    } else if (scaleCount >= 2 && (scale[0] == 0 || scale[1] == 0)) {
        return refuse(RD_DEGENERATE, "the georeferencing gives the pixels no size");
    } else {
        none = true;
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

// The box in the grid's coordinates: geographic ones in degrees, projected ones in metres with a
// folded scale factor applied about the false origin.
Outcome toGridCoordinates(const GTIFDefn& defn, const GctpCodes& c, BBox& box)
{
    if (c.projCode == gctp::GEO && defn.UOMAngleInDegrees != 1.0) {
        const double toDegrees = defn.UOMAngleInDegrees;
        if (!(toDegrees > 0) || !std::isfinite(toDegrees))
            return refuse(RD_BAD_UNIT, "angular unit " + std::to_string(defn.UOMAngle) + " cannot be converted to degrees");
        for (double* v : {&box.left, &box.up, &box.right, &box.bottom})
            *v *= toDegrees;
    }
    if (c.unitInMetres != 1)
        for (double* v : {&box.left, &box.up, &box.right, &box.bottom})
            *v *= c.unitInMetres;
    if (c.scale != 1) {
        for (double* x : {&box.left, &box.right})
            *x = c.originX + c.scale * (*x - c.originX);
        for (double* y : {&box.up, &box.bottom})
            *y = c.originY + c.scale * (*y - c.originY);
    }
    return {};
}

// The geotransform GDAL reads with its defaults: that of the .aux.xml beside the file, else of
// its tags, else of a MapInfo .tab (which rastdump does not read) or a world file beside it.
Outcome gdalGeoTransform(TIFF* tif, GTIF* gtif, uint32_t width, uint32_t height, const SideFiles& side,
                         GeoTransform& g)
{
    if (side.auxGcps)
        return refuse(RD_SIDE_FILE, side.auxXml + " beside it holds ground control points, which GDAL reads in "
                                                 "place of the GeoTIFF's georeferencing; they place the raster only "
                                                 "through warping (gdalwarp)");
    if (side.auxGeoTransform) {
        g.gt = side.auxGt;
        return {};
    }
    short rasterType = RasterPixelIsArea;
    if (gtif)
        GTIFKeyGet(gtif, GTRasterTypeGeoKey, &rasterType, 0, 1);
    bool none = false;
    Outcome o = readGeoTransform(tif, width, height, rasterType == RasterPixelIsPoint, g, none);
    if (!o.failed() || !none)
        return o;
    if (!side.tab.empty())
        return refuse(RD_SIDE_FILE, "GDAL places the raster by the MapInfo file " + side.tab +
                                        " beside it, which rastdump does not read; " + o.reason);
    if (!side.worldFile.empty()) {
        g.gt = side.worldGt;
        return {};
    }
    return o;
}

bool sameGrid(const GctpCodes& a, const GctpCodes& b)
{
    if (a.projCode != b.projCode || a.zoneCode != b.zoneCode || a.sphereCode != b.sphereCode || a.scale != b.scale)
        return false;
    for (int i = 0; i < NPROJPARAM; ++i)
        if (!(std::fabs(a.projParam[i] - b.projParam[i]) <= 1e-6))
            return false;
    return true;
}

// The reason of a refusal without its way out.
std::string head(const Outcome& o)
{
    return o.reason.substr(0, o.reason.find("; reproject it first"));
}

// GDAL reads a deprecated code's single replacement in its place, others (and GDAL told
// OSR_USE_NON_DEPRECATED=NO) the code itself: taken where both give one grid, as GDAL names it,
// and refused where readers would take two, or a grid holds one of them only.
Outcome replaced(const CrsReading& crs, const Outcome& own, GctpCodes& codes)
{
    const std::string code = std::to_string(crs.replacement);
    TextCrs t;
    GctpCodes theirs;
    Outcome o = readTextCrs("EPSG:" + code, "EPSG " + code, RD_BAD_PROJECTION, t);
    if (!o.failed())
        o = gctpFor(t.defn, theirs, t.name, t.method);
    if (!own.failed() && !o.failed() && sameGrid(codes, theirs)) {
        codes.epsg = sidecarCode(crs.replacement, codes);
        return {};
    }
    if (own.failed() && o.failed())
        return own;
    const std::string why = o.failed()   ? ", which a grid cannot hold (" + head(o) + ")"
                            : own.failed() ? ", where a grid cannot hold EPSG " + std::to_string(crs.deprecated) +
                                                 " (" + head(own) + ")"
                                           : ", whose grid lies elsewhere";
    return refuse(RD_BAD_PROJECTION,
                  "EPSG " + std::to_string(crs.deprecated) + " is deprecated, and GDAL reads it as its replacement EPSG " +
                      code + (t.name.empty() ? "" : " (" + t.name + ")") + why +
                      "; readers take one or the other: with OSR_USE_NON_DEPRECATED=NO in the environment, GDAL and "
                      "rastdump take EPSG " + std::to_string(crs.deprecated) + "'s own definition");
}

} // namespace

Outcome placeRaster(TIFF* tif, uint32_t width, uint32_t height, bool outerCorners, const SideFiles& side,
                    Placement& out)
{
    GtifPtr gtif(GTIFNew(tif));
    CrsReading crs;
    if (Outcome o = readCrs(gtif.get(), side, crs); o.failed())
        return o;
    const Outcome own = gctpFor(crs.defn, out.codes, crs.citation, crs.method);
    if (crs.replacement != 0) {
        if (Outcome o = replaced(crs, own, out.codes); o.failed())
            return o;
    } else if (own.failed()) {
        return own;
    }
    if (crs.epsg != 0)
        out.codes.epsg = sidecarCode(crs.epsg, out.codes);
    GeoTransform g;
    if (Outcome o = gdalGeoTransform(tif, gtif.get(), width, height, side, g); o.failed())
        return o;

    // A grid's rows run along x and its columns along y; anything turned more than a
    // millionth of a pixel across the box (between the first and last pixels, or the outer
    // edges: a single column has a width only then) is not such a grid. Pixels of no area have
    // no size, whichever way they are turned.
    const double* gt = g.gt.data();
    const double area = gt[1] * gt[5] - gt[2] * gt[4];
    if (area == 0 || !std::isfinite(area))
        return refuse(RD_DEGENERATE, "the georeferencing gives the pixels no size");
    const double across = outerCorners ? 0 : 1;
    if (std::fabs(gt[4]) * (width - across) > 1e-6 * std::fabs(gt[5]) ||
        std::fabs(gt[2]) * (height - across) > 1e-6 * std::fabs(gt[1]))
        return refuse(RD_ROTATED, "rotated georeferencing cannot be stored in a grid; turn it north up first: "
                                  "gdalwarp in.tif out.tif");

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

    return toGridCoordinates(crs.defn, out.codes, out.box);
}

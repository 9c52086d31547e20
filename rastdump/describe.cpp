#include "describe.h"

#include "grid_codes.h"
#include "rastdump.h"
#include "tiff_handles.h"
#include "utils_common.h"

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

// WGS 84 UTM zones by their EPSG codes; the zone's sign tells the hemisphere.
const struct {
    int firstPcs, lastPcs, sign;
} kUtmZones[] = {
    {PCS_WGS84_UTM_zone_1N, PCS_WGS84_UTM_zone_60N, +1},
    {PCS_WGS84_UTM_zone_1S, PCS_WGS84_UTM_zone_60S, -1},
};

// TIFF 6.0 defaults stand in for absent tags; width and length have none.
struct Tags {
    uint16_t samples = 1;
    uint16_t planar = PLANARCONFIG_CONTIG;
    uint32_t height = 0;
    uint32_t width = 0;
    int16_t sampleFormat = SAMPLEFORMAT_UINT;
    int16_t bits = 1;
    bool haveHeight = false;
    bool haveWidth = false;
};

Tags readTags(TIFF* tif)
{
    Tags t;
    TIFFGetField(tif, TIFFTAG_SAMPLESPERPIXEL, &t.samples);
    TIFFGetField(tif, TIFFTAG_PLANARCONFIG, &t.planar);
    t.haveHeight = TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &t.height);
    t.haveWidth = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &t.width);
    TIFFGetField(tif, TIFFTAG_SAMPLEFORMAT, &t.sampleFormat);
    TIFFGetField(tif, TIFFTAG_BITSPERSAMPLE, &t.bits);
    return t;
}

// The model positions of the first and last pixel, ordered into the box.
int readBox(TIFF* tif, const Tags& t, GctpCodes& codes, BBox& box)
{
    GTIFDefn defn;
    double x[2] = {0, static_cast<double>(t.width - 1)};
    double y[2] = {0, static_cast<double>(t.height - 1)};
    {
        GtifPtr gtif(GTIFNew(tif));
        if (!gtif || !GTIFGetDefn(gtif.get(), &defn))
            return RD_NO_DEFINITION;
        if (int rc = gctpFor(defn, codes))
            return rc;
        if (!GTIFImageToPCS(gtif.get(), &x[0], &y[0]) || !GTIFImageToPCS(gtif.get(), &x[1], &y[1]))
            return RD_TRANSFORM_FAILED;
    }
    // A transform that yields no finite position has failed as surely as one that says so.
    for (double v : {x[0], x[1], y[0], y[1]})
        if (!std::isfinite(v))
            return RD_TRANSFORM_FAILED;
    if (x[0] > x[1])
        Exchange(x[0], x[1]);
    if (y[1] > y[0])
        Exchange(y[0], y[1]);
    box = BBox{x[0], y[0], x[1], y[1]};
    return RD_OK;
}

} // namespace

int numberTypeFor(int sampleFormat, int bits, int& dataType)
{
    static const struct {
        int format;   // 0: any format but signed and floating point
        int bits;
        int dataType;
    } kTypes[] = {
        {SAMPLEFORMAT_INT, 8, numtype::INT8},     {SAMPLEFORMAT_INT, 16, numtype::INT16},
        {SAMPLEFORMAT_INT, 32, numtype::INT32},   {SAMPLEFORMAT_INT, 64, numtype::INT64},
        {SAMPLEFORMAT_IEEEFP, 32, numtype::FLOAT32}, {SAMPLEFORMAT_IEEEFP, 64, numtype::FLOAT64},
        {0, 8, numtype::UINT8},   {0, 16, numtype::UINT16},
        {0, 32, numtype::UINT32}, {0, 64, numtype::UINT64},
    };
    const int format = sampleFormat == SAMPLEFORMAT_INT || sampleFormat == SAMPLEFORMAT_IEEEFP ? sampleFormat : 0;
    for (const auto& t : kTypes) {
        if (t.format == format && t.bits == bits) {
            dataType = t.dataType;
            return RD_OK;
        }
    }
    // Packed depths have no HDF number type; nothing downstream could read them.
    return format == SAMPLEFORMAT_INT ? RD_BAD_SIGNED_DEPTH
         : format == SAMPLEFORMAT_IEEEFP ? RD_BAD_FLOAT_DEPTH : RD_BAD_UNSIGNED_DEPTH;
}

int gctpFor(const GTIFDefn& defn, GctpCodes& codes)
{
    if (defn.GCS != GCS_WGS_84)
        return RD_NOT_WGS84;
    // The coordinate system is WGS 84 from here on.
    codes = GctpCodes{gctp::GEO, 0, gctp::SPHERE_WGS_84};
    for (const auto& z : kUtmZones) {
        if (defn.PCS >= z.firstPcs && defn.PCS <= z.lastPcs) {
            codes.projCode = gctp::UTM;
            codes.zoneCode = z.sign * (defn.PCS - z.firstPcs + 1);
            return RD_OK;
        }
    }
    // Projected metres must not pass for a geographic grid.
    return defn.Model == ModelTypeProjected ? RD_BAD_PROJECTION : RD_OK;
}

std::string gridNameOf(const std::string& filename)
{
    size_t slash = filename.rfind('/');
    std::string base = slash == std::string::npos ? filename : filename.substr(slash + 1);
    return SU::RemoveFileExt(SU::ExtractFileName(base));
}

int describe(TIFF* tif, const std::string& filename, bool toBSQ, Description& out)
{
    Metadata& meta = out.meta;
    meta.gridName = gridNameOf(filename);
    const Tags t = readTags(tif);
    if (int rc = numberTypeFor(t.sampleFormat, t.bits, meta.dataType))
        return rc;
    if (t.planar != PLANARCONFIG_CONTIG && t.planar != PLANARCONFIG_SEPARATE)
        return RD_BAD_LAYOUT;
    const uint32_t intMax = static_cast<uint32_t>(std::numeric_limits<int>::max());
    if (!t.haveWidth || !t.haveHeight || t.width == 0 || t.height == 0 || t.width > intMax ||
        t.height > intMax)
        return RD_BAD_SIZE;

    GctpCodes codes;
    if (int rc = readBox(tif, t, codes, meta.bbox.values))
        return rc;
    meta.projCode = codes.projCode;
    meta.zoneCode = codes.zoneCode;
    meta.sphereCode = codes.sphereCode;
    meta.width = static_cast<int>(t.width);
    meta.height = static_cast<int>(t.height);
    meta.band = t.samples;
    meta.dimOrder = toBSQ ? 0 : (t.planar == PLANARCONFIG_CONTIG ? 2 : 0);

    // Deliver JPEG-compressed YCbCr as RGB, as every reader of such files shows it.
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    if (compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

    Layout& l = out.layout;
    l.width = t.width;
    l.height = t.height;
    l.samples = t.samples;
    l.separate = t.planar == PLANARCONFIG_SEPARATE;
    l.bytesPerSample = static_cast<unsigned>(t.bits) / 8;
    l.lineSize = TIFFScanlineSize64(tif);
    // Anything but dense rows (subsampled chroma, say) would not match the sidecar.
    return l.lineSize == uint64_t(t.width) * l.pixelBytes() ? RD_OK : RD_BAD_LAYOUT;
}

#include "describe.h"

#include "georef.h"
#include "grid_codes.h"
#include "grid_corners.h"
#include "grid_limits.h"
#include "tiff_handles.h"
#include "tiff_messages.h"
#include "utils_common.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>

namespace {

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

std::string sampleTypeName(int dataType)
{
    using namespace numtype;
    switch (dataType) {
    case INT8: return "8-bit signed";
    case UINT8: return "8-bit unsigned";
    case INT16: return "16-bit signed";
    case UINT16: return "16-bit unsigned";
    case INT32: return "32-bit signed";
    case UINT32: return "32-bit unsigned";
    case INT64: return "64-bit signed";
    case UINT64: return "64-bit unsigned";
    case FLOAT32: return "32-bit floating-point";
    default: return "64-bit floating-point";
    }
}

// `v` rounded to the nearest float where that is finite: the largest float for values up to
// half a step beyond it. Other values, infinities and NaN stay as they are.
double roundedToFloat(double v)
{
    const double most = std::numeric_limits<float>::max();
    const double halfStep = 0x1p103;   // half the distance from the largest float to the next power of two
    if (std::isfinite(v) && std::fabs(v) > most && std::fabs(v) < most + halfStep)
        return std::copysign(most, v);
    return v;
}

// GDAL's nodata tag, as the grid's fill value where the samples can hold it.
void readNodata(TIFF* tif, Description& d)
{
    const char* text = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_GDAL_NODATA, &text) || !text)
        return;
    std::string s = SU::StrTrim(text);
    const char* begin = s.c_str() + (s.size() > 1 && s[0] == '+');
    double v = 0;
    const auto [end, ec] = std::from_chars(begin, s.c_str() + s.size(), v);
    d.nodata = {StatedNodata::Number, v, s};
    if (s.empty() || ec != std::errc() || end != s.c_str() + s.size()) {
        d.nodata.kind = StatedNodata::Unreadable;
        d.notes.push_back("nodata value \"" + s + "\" is no number; it is left out of the sidecar");
        return;
    }
    // Other software spells the float extremes with digits of its own (ESRI writes
    // -3.40282346639e+038, a little beyond the lowest float): what counts, as for GDAL, is the
    // value the samples hold once it is rounded to them.
    if (d.meta.dataType == numtype::FLOAT32)
        v = roundedToFloat(v);
    if (!fitsNumberType(v, d.meta.dataType)) {
        d.notes.push_back("nodata value " + s + " does not fit " + sampleTypeName(d.meta.dataType) +
                          " samples; it is left out of the sidecar");
        return;
    }
    d.meta.hasFillValue = true;
    d.meta.fillValue = v;
}

// A transparency mask (NewSubfileType with the mask bit, as GDAL stores an internal mask) is
// a directory of its own. It is looked for through a second handle: moving the first to another
// directory would undo what is set on the image's (JPEGCOLORMODE).
bool hasTransparencyMask(const std::string& filename)
{
    TiffMessages quiet(filename, TiffMessages::Quiet);
    TiffPtr tif = quiet.open();
    while (tif && TIFFReadDirectory(tif.get())) {
        uint32_t subfileType = 0;
        if (TIFFGetField(tif.get(), TIFFTAG_SUBFILETYPE, &subfileType) && (subfileType & FILETYPE_MASK))
            return true;
    }
    return false;
}

// The sample type, planar configuration and size, each refused with its reason.
Outcome checkTags(const Tags& t, int& dataType)
{
    if (Outcome o = numberTypeFor(t.sampleFormat, t.bits, dataType); o.failed())
        return o;
    if (t.planar != PLANARCONFIG_CONTIG && t.planar != PLANARCONFIG_SEPARATE)
        return refuse(RD_BAD_LAYOUT, "planar configuration " + std::to_string(t.planar) +
                                         " is neither contiguous (1) nor separate (2)");
    const uint32_t intMax = static_cast<uint32_t>(std::numeric_limits<int>::max());
    if (!t.haveWidth || !t.haveHeight || t.width == 0 || t.height == 0 || t.width > intMax || t.height > intMax)
        return refuse(RD_BAD_SIZE, "image width or height is missing, zero or over 2147483647");
    if (t.width == 1 || t.height == 1)
        return refuse(RD_DEGENERATE, "a raster of one row or one column has no extent in one direction; "
                                     "no grid can be made of it");
    return {};
}

// The samples as libtiff delivers them into `l`: refused where they are not dense rows of
// pixels in the colours readers show.
Outcome sampleLayout(TIFF* tif, const Tags& t, TiffLayout& l)
{
    // Deliver JPEG-compressed YCbCr as RGB, as every reader of such files shows it.
    uint16_t compression = COMPRESSION_NONE, photometric = 0;
    TIFFGetField(tif, TIFFTAG_COMPRESSION, &compression);
    TIFFGetField(tif, TIFFTAG_PHOTOMETRIC, &photometric);
    const bool jpegYCbCr = compression == COMPRESSION_JPEG && photometric == PHOTOMETRIC_YCBCR;
    if (jpegYCbCr)
        TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);

    l.width = t.width;
    l.height = t.height;
    l.samples = t.samples;
    l.separate = t.planar == PLANARCONFIG_SEPARATE;
    l.bytesPerSample = static_cast<unsigned>(t.bits) / 8;
    l.lineSize = TIFFScanlineSize64(tif);
    // Anything but dense rows (subsampled chroma, say) would not match the sidecar.
    if (l.lineSize != uint64_t(t.width) * l.pixelBytes())
        return refuse(RD_BAD_LAYOUT, "scanlines are not dense rows of samples (subsampled chroma)");
    // Other YCbCr reaches the raw file as stored, where readers deliver RGB: libtiff converts
    // only JPEG's.
    if (photometric == PHOTOMETRIC_YCBCR && !jpegYCbCr)
        return refuse(RD_COLOUR, "colour is stored as YCbCr without JPEG compression, which readers deliver as "
                                 "RGB; convert it to RGB first (gdal_translate -co PHOTOMETRIC=RGB in.tif rgb.tif)");
    return {};
}

// Corners gridload refuses, by the same checks: no sidecar is written that it would refuse.
Outcome cornersRefused(const Metadata& meta)
{
    auto reason = [](const CornerProblem& p) { return "the grid's " + p.what + (p.why.empty() ? "" : "; " + p.why); };
    if (const CornerProblem p = cornerRangeProblem(meta); p.found())
        return refuse(RD_OFF_THE_EARTH, reason(p));
    if (const CornerProblem p = cornerPrecisionProblem(meta); p.found())
        return refuse(RD_TOO_FINE, reason(p));
    return {};
}

// The raw file has other uses, but gridload will refuse these: said now rather than after the
// raw file has been written.
void noteWhatNoGridHolds(const Metadata& meta, const Tags& t, std::vector<std::string>& notes)
{
    if (isWideInteger(meta.dataType))
        notes.push_back("64-bit integer samples have no number type a grid's field holds, so gridload will refuse "
                        "them; convert them first: gdal_translate -ot Float64 in.tif out.tif");
    if (rasterBytes(meta) < 0) {
        const double bytes = double(t.width) * t.height * t.samples * (t.bits / 8);
        char text[200];
        std::snprintf(text, sizeof text,
                      "the raster's %.0f bytes exceed the %lld bytes one grid file holds, so gridload will refuse "
                      "it; cut it into pieces first (gdal_translate -srcwin)",
                      bytes, static_cast<long long>(MAX_RASTER_BYTES));
        notes.push_back(text);
    }
}

} // namespace

Outcome numberTypeFor(int sampleFormat, int bits, int& dataType)
{
    static const struct {
        int format;   // 0: any format but signed, floating point and complex
        int bits;
        int dataType;
    } kTypes[] = {
        {SAMPLEFORMAT_INT, 8, numtype::INT8},     {SAMPLEFORMAT_INT, 16, numtype::INT16},
        {SAMPLEFORMAT_INT, 32, numtype::INT32},   {SAMPLEFORMAT_INT, 64, numtype::INT64},
        {SAMPLEFORMAT_IEEEFP, 32, numtype::FLOAT32}, {SAMPLEFORMAT_IEEEFP, 64, numtype::FLOAT64},
        {0, 8, numtype::UINT8},   {0, 16, numtype::UINT16},
        {0, 32, numtype::UINT32}, {0, 64, numtype::UINT64},
    };
    if (sampleFormat == SAMPLEFORMAT_COMPLEXINT || sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP)
        return refuse(RD_COMPLEX_SAMPLES, "complex samples (SampleFormat " + std::to_string(sampleFormat) +
                                              ") have no HDF number type");
    const int format = sampleFormat == SAMPLEFORMAT_INT || sampleFormat == SAMPLEFORMAT_IEEEFP ? sampleFormat : 0;
    for (const auto& t : kTypes) {
        if (t.format == format && t.bits == bits) {
            dataType = t.dataType;
            return {};
        }
    }
    // Packed depths have no HDF number type; nothing downstream could read them.
    const std::string depth = " samples of " + std::to_string(bits) + " bits have no HDF number type";
    if (format == SAMPLEFORMAT_INT)
        return refuse(RD_BAD_SIGNED_DEPTH, "signed" + depth + " (8, 16, 32 or 64 bits)");
    if (format == SAMPLEFORMAT_IEEEFP)
        return refuse(RD_BAD_FLOAT_DEPTH, "floating-point" + depth + " (32 or 64 bits)");
    return refuse(RD_BAD_UNSIGNED_DEPTH, "unsigned" + depth + " (8, 16, 32 or 64 bits)");
}

std::string gridNameOf(const std::string& filename)
{
    size_t slash = filename.rfind('/');
    std::string base = slash == std::string::npos ? filename : filename.substr(slash + 1);
    return SU::RemoveFileExt(SU::ExtractFileName(base));
}

Outcome describe(TIFF* tif, const std::string& filename, const ConversionOptions& options, Description& out)
{
    Metadata& meta = out.meta;
    meta.gridName = gridNameOf(filename);
    // Names are refused before anything is read: the way out is to rename the file.
    const std::string nameProblem = gridNameProblem(meta.gridName);
    if (!nameProblem.empty())
        return refuse(RD_BAD_NAME, "grid name \"" + meta.gridName + "\" taken from the file name " +
                                       nameProblem + "; rename the file");
    const Tags t = readTags(tif);
    if (Outcome o = checkTags(t, meta.dataType); o.failed())
        return o;

    Placement place;
    if (Outcome o = placeRaster(tif, t.width, t.height, options.outerCorners, place); o.failed())
        return o;
    meta.projCode = place.codes.projCode;
    meta.zoneCode = place.codes.zoneCode;
    meta.sphereCode = place.codes.sphereCode;
    std::copy(std::begin(place.codes.projParam), std::end(place.codes.projParam), meta.projParam);
    meta.hasCrs = place.codes.epsg != 0;
    if (meta.hasCrs)
        meta.crs = "EPSG:" + std::to_string(place.codes.epsg);
    if (!place.codes.note.empty())
        out.notes.push_back(place.codes.note);
    meta.bbox.values = place.box;
    meta.hasCorners = true;
    meta.corners = options.outerCorners ? CORNERS_OUTER_EDGES : CORNERS_FIRST_LAST;
    meta.width = static_cast<int>(t.width);
    meta.height = static_cast<int>(t.height);
    meta.band = t.samples;
    if (Outcome o = cornersRefused(meta); o.failed())
        return o;
    readNodata(tif, out);

    TiffLayout& l = out.layout;
    l.flipX = place.flipX;
    l.flipY = place.flipY;
    l.bandSequential = options.toBSQ;
    if (Outcome o = sampleLayout(tif, t, l); o.failed())
        return o;
    meta.dimOrder = l.dimOrder();
    if (Outcome o = fillMissingBlocks(tif, filename, out.nodata, meta, l, out.notes); o.failed())
        return o;
    noteWhatNoGridHolds(meta, t, out.notes);
    if (hasTransparencyMask(filename))
        out.notes.push_back("the file's transparency mask is not carried: a grid holds a fill value, not a mask, "
                            "so the masked pixels read as valid in the grid");
    return {};
}

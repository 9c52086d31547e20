#include "describe.h"

#include "georef.h"
#include "grid_codes.h"
#include "grid_corners.h"
#include "grid_limits.h"
#include "nodata.h"
#include "side_files.h"
#include "tiff_handles.h"
#include "tiff_messages.h"
#include "utils_common.h"

#include <algorithm>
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

// A band's nodata as GDAL reads it: from the .aux.xml beside the file where that gives one,
// else from GDAL's nodata tag.
struct BandNodata {
    bool present = false;
    std::string text;           // as stated, without surrounding blanks
    double value = 0;           // as GDAL reads it
    std::string shown;          // for notes: the text, and where it comes from
    nodata::Fill fill;
    std::string note;
};

BandNodata bandNodata(const char* tagText, const SideFiles::Nodata* aux, const std::string& auxName, int dataType)
{
    BandNodata b;
    const bool fromAux = aux && aux->present;
    const std::string text = SU::StrTrim(fromAux ? aux->text : tagText ? tagText : "");
    // GDAL takes an empty tag for no nodata value.
    if (!fromAux && text.empty())
        return b;
    b.present = true;
    const nodata::Source source = fromAux ? nodata::Source::AuxXml : nodata::Source::Tag;
    bool whole = true;
    const double v = fromAux && aux->exact ? aux->value : nodata::parse(text, source, dataType, &whole);
    b.text = text;
    b.value = v;
    b.fill = nodata::fillFor(v, source, dataType);
    const std::string where = fromAux ? " in " + auxName : "";
    b.shown = "nodata value " + (whole ? text : "\"" + text + "\"") + where;
    if (!whole)
        b.note = b.shown + " is read as " + formatReal(v) + ", as GDAL reads it";
    if (!b.fill.why.empty())
        b.note = (b.note.empty() ? b.shown : b.note + ", which") + " " + b.fill.why;
    if (!b.fill.present)
        b.note += "; it is left out of the sidecar";
    return b;
}

bool sameFill(const nodata::Fill& a, const nodata::Fill& b)
{
    return a.present == b.present &&
           (!a.present || a.value == b.value || (std::isnan(a.value) && std::isnan(b.value)));
}

// The grid's fill value: the one that marks the pixels GDAL's nodata marks, which must be the
// same in every band.
Outcome readNodata(TIFF* tif, const SideFiles& side, int bands, Description& d)
{
    const char* tagText = nullptr;
    if (!TIFFGetField(tif, TIFFTAG_GDAL_NODATA, &tagText))
        tagText = nullptr;
    std::vector<BandNodata> all;
    for (int i = 0; i < bands; ++i)
        all.push_back(bandNodata(tagText, i < static_cast<int>(side.auxNodata.size()) ? &side.auxNodata[i] : nullptr,
                                 side.auxXml, d.meta.dataType));
    // Blocks the file leaves out read as each band's own nodata, whatever the sidecar keeps.
    for (const BandNodata& b : all)
        d.nodata.push_back(b.present ? StatedNodata{StatedNodata::Number, b.value, b.text} : StatedNodata{});
    for (int i = 1; i < bands; ++i)
        if (!sameFill(all[i].fill, all[0].fill))
            return refuse(RD_SIDE_FILE, "band 1 has " + (all[0].present ? all[0].shown : "no nodata value") +
                                            " and band " + std::to_string(i + 1) + " " +
                                            (all[i].present ? all[i].shown : "none") +
                                            ", as GDAL reads them; a grid holds one fill value for all bands");
    if (all.empty() || !all[0].present)
        return {};
    if (!all[0].note.empty())
        d.notes.push_back(all[0].note);
    d.meta.hasFillValue = all[0].fill.present;
    d.meta.fillValue = all[0].fill.value;
    return {};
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
Outcome checkTags(const Tags& t, bool outerCorners, int& dataType)
{
    if (Outcome o = numberTypeFor(t.sampleFormat, t.bits, dataType); o.failed())
        return o;
    if (t.planar != PLANARCONFIG_CONTIG && t.planar != PLANARCONFIG_SEPARATE)
        return refuse(RD_BAD_LAYOUT, "planar configuration " + std::to_string(t.planar) +
                                         " is neither contiguous (1) nor separate (2)");
    const uint32_t intMax = static_cast<uint32_t>(std::numeric_limits<int>::max());
    if (!t.haveWidth || !t.haveHeight || t.width == 0 || t.height == 0 || t.width > intMax || t.height > intMax)
        return refuse(RD_BAD_SIZE, "image width or height is missing, zero or over 2147483647");
    // The first and last pixels of a single row or column coincide in that direction; the
    // raster's outer edges do not.
    if (!outerCorners && (t.width == 1 || t.height == 1))
        return refuse(RD_DEGENERATE, "a raster of one row or one column has no extent in one direction between its "
                                     "first and last pixels; its outer edges have one: convert it with "
                                     "--outer-corners");
    return {};
}

// The samples as libtiff delivers them into `l`: refused where they are not dense rows of
// pixels in the colours readers show.
Outcome sampleLayout(TIFF* tif, const Tags& t, unsigned deliveredBytes, TiffLayout& l)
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
    l.bitsPerSample = static_cast<unsigned>(t.bits);
    l.floating = t.sampleFormat == SAMPLEFORMAT_IEEEFP;
    l.bytesPerSample = deliveredBytes;
    l.lineSize = uint64_t(t.width) * l.pixelBytes();
    l.storedLineSize = TIFFScanlineSize64(tif);
    // Anything but rows of packed samples (subsampled chroma, say) would not match the sidecar.
    if (l.storedLineSize != l.storedRowBytes(t.width))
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
        const double bytes = double(t.width) * t.height * t.samples * meta.byteSize();
        char text[200];
        std::snprintf(text, sizeof text,
                      "the raster's %.0f bytes exceed the %lld bytes one grid file holds, so gridload will refuse "
                      "it as one grid; gridload --split writes it as a set of grids, each under the limit",
                      bytes, static_cast<long long>(MAX_RASTER_BYTES));
        notes.push_back(text);
    }
}

} // namespace

Outcome numberTypeFor(int sampleFormat, int bits, int& dataType)
{
    // Each depth as GDAL reads it: packed unsigned integers widened to the next whole type,
    // 16- and 24-bit floats to 32 bits.
    static const struct {
        int format;   // 0: any format but signed, floating point and complex
        int fromBits, toBits;
        int dataType;
    } kTypes[] = {
        {SAMPLEFORMAT_INT, 8, 8, numtype::INT8},       {SAMPLEFORMAT_INT, 16, 16, numtype::INT16},
        {SAMPLEFORMAT_INT, 32, 32, numtype::INT32},    {SAMPLEFORMAT_INT, 64, 64, numtype::INT64},
        {SAMPLEFORMAT_IEEEFP, 16, 16, numtype::FLOAT32}, {SAMPLEFORMAT_IEEEFP, 24, 24, numtype::FLOAT32},
        {SAMPLEFORMAT_IEEEFP, 32, 32, numtype::FLOAT32}, {SAMPLEFORMAT_IEEEFP, 64, 64, numtype::FLOAT64},
        {0, 1, 8, numtype::UINT8},   {0, 9, 16, numtype::UINT16},
        {0, 17, 32, numtype::UINT32}, {0, 64, 64, numtype::UINT64},
    };
    if (sampleFormat == SAMPLEFORMAT_COMPLEXINT || sampleFormat == SAMPLEFORMAT_COMPLEXIEEEFP)
        return refuse(RD_COMPLEX_SAMPLES, "complex samples (SampleFormat " + std::to_string(sampleFormat) +
                                              ") have no HDF number type");
    const int format = sampleFormat == SAMPLEFORMAT_INT || sampleFormat == SAMPLEFORMAT_IEEEFP ? sampleFormat : 0;
    for (const auto& t : kTypes) {
        if (t.format == format && bits >= t.fromBits && bits <= t.toBits) {
            dataType = t.dataType;
            return {};
        }
    }
    const std::string depth = " samples of " + std::to_string(bits) + " bits";
    // GDAL takes the bits of a packed signed sample for an unsigned number, so that every
    // negative value would reach the grid as a large positive one.
    if (format == SAMPLEFORMAT_INT && bits > 0 && bits < 32)
        return refuse(RD_BAD_SIGNED_DEPTH,
                      "signed" + depth + " are read by GDAL as unsigned numbers (-1 as " +
                          std::to_string((uint64_t(1) << bits) - 1) +
                          "), which the grid would keep; signed samples must have 8, 16, 32 or 64 bits");
    const std::string none = depth + " have no HDF number type";
    if (format == SAMPLEFORMAT_INT)
        return refuse(RD_BAD_SIGNED_DEPTH, "signed" + none + " (8, 16, 32 or 64 bits)");
    if (format == SAMPLEFORMAT_IEEEFP)
        return refuse(RD_BAD_FLOAT_DEPTH, "floating-point" + none + " (16, 24, 32 or 64 bits)");
    return refuse(RD_BAD_UNSIGNED_DEPTH, "unsigned" + none + " (1 to 32 or 64 bits)");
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
    if (Outcome o = checkTags(t, options.outerCorners, meta.dataType); o.failed())
        return o;

    SideFiles side;
    if (Outcome o = readSideFiles(filename, t.samples, side); o.failed())
        return o;
    if (!side.oldAux.empty())
        return refuse(RD_SIDE_FILE, "GDAL reads georeferencing and nodata from " + side.oldAux +
                                        " beside it (an .aux of the older binary kind), which rastdump does not "
                                        "read; fold it into a copy first: gdal_translate in.tif out.tif");
    Placement place;
    if (Outcome o = placeRaster(tif, t.width, t.height, options.outerCorners, side, place); o.failed())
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
    if (Outcome o = readNodata(tif, side, t.samples, out); o.failed())
        return o;

    TiffLayout& l = out.layout;
    l.flipX = place.flipX;
    l.flipY = place.flipY;
    l.bandSequential = options.toBSQ;
    if (Outcome o = sampleLayout(tif, t, static_cast<unsigned>(meta.byteSize()), l); o.failed())
        return o;
    meta.dimOrder = l.dimOrder();
    if (Outcome o = fillMissingBlocks(tif, out.nodata, meta, l, out.notes); o.failed())
        return o;
    noteWhatNoGridHolds(meta, t, out.notes);
    if (hasTransparencyMask(filename))
        out.notes.push_back("the file's transparency mask is not carried: a grid holds a fill value, not a mask, "
                            "so the masked pixels read as valid in the grid");
    return {};
}

/*
 * Works out the pixel GDAL reads in the strips or tiles a TIFF leaves out, and refuses files where
 * that pixel is not known or where a block would be read from the file's header. fillMissingBlocks
 * first calls takeBlockCensus, which sorts blocks by a zero byte count or a zero offset. It then
 * builds one pixel by calling missingSample for each band and splicing each band's bytes into
 * l.missingFill. marks and sampleText compare that pixel with the sidecar's fill value and write
 * it out for the note.
 */
#include "missing_blocks.h"

#include "grid_codes.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>

namespace {

// The value's raw bytes in the machine's order, sizeof v of them.
template <typename T>
std::string bytesOf(T v)
{
    std::string s(sizeof v, '\0');
    std::memcpy(s.data(), &v, sizeof v);
    return s;
}

template <typename T>
T bytesAs(const std::string& s)
{
    T v{};
    // Copies no more than the string holds, so a short string leaves the rest of the value zero.
    std::memcpy(&v, s.data(), std::min(sizeof v, s.size()));
    return v;
}

// A double into integer samples as GDAL copies one: rounded half away from zero, clamped to
// the type, NaN as 0. Types up to 32 bits, whose limits are exact doubles.
template <typename T>
std::string roundedClamped(double v)
{
    if (std::isnan(v))
        return bytesOf(T(0));
    // std::round takes halves away from zero: 2.5 gives 3 and -2.5 gives -3.
    const double r = std::round(v);
    const T lowest = std::numeric_limits<T>::lowest(), most = std::numeric_limits<T>::max();
    // The limits are compared as doubles before the cast, so an out-of-range value is never cast:
    // 300.0 gives 255 for uint8_t and -1.0 gives 0.
    return bytesOf(r <= double(lowest) ? lowest : r >= double(most) ? most : static_cast<T>(r));
}

// A double to the nearest float, beyond the largest float's half step an infinity, as the
// conversion of IEEE arithmetic gives it (spelt out: the language leaves it undefined there).
float nearestFloat(double v)
{
    const double most = std::numeric_limits<float>::max();
    // NaN, the infinities and anything within the float range convert directly.
    if (!std::isfinite(v) || std::fabs(v) <= most)
        return static_cast<float>(v);
    // most + 2^103 lies halfway between the largest float and 2^128. Values below it round down to
    // the largest float, and values from it upwards become an infinity.
    const float beyond = std::fabs(v) < most + 0x1p103 ? std::numeric_limits<float>::max()
                                                       : std::numeric_limits<float>::infinity();
    return v > 0 ? beyond : -beyond;
}

// 64-bit integers: GDAL reads the text as an integer of the type, not through a double.
template <typename T>
bool wholeNumber(const std::string& text, std::string& sample)
{
    // from_chars rejects a leading '+', so it is skipped, but only when something follows it. A
    // lone "+" still fails.
    const char* begin = text.c_str() + (text.size() > 1 && text[0] == '+');
    const char* end = text.c_str() + text.size();
    T v = 0;
    const auto [stop, ec] = std::from_chars(begin, end, v);
    // Trailing text, a value out of range, or no digits all fail. For example, "1e3" stops at 'e',
    // and "-1" fails for uint64_t because unsigned from_chars takes no sign.
    if (ec != std::errc() || stop != end)
        return false;
    sample = bytesOf(v);
    return true;
}

std::string typeName(int dataType)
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
    // Every type not named above, FLOAT64 among them, is described as 64-bit floating point.
    default: return "64-bit floating-point";
    }
}

// A sample's value as the sidecar writes numbers.
std::string sampleText(const std::string& s, int dataType)
{
    using namespace numtype;
    switch (dataType) {
    case INT8: return std::to_string(bytesAs<int8_t>(s));
    case UINT8: return std::to_string(bytesAs<uint8_t>(s));
    case INT16: return std::to_string(bytesAs<int16_t>(s));
    case UINT16: return std::to_string(bytesAs<uint16_t>(s));
    case INT32: return std::to_string(bytesAs<int32_t>(s));
    case UINT32: return std::to_string(bytesAs<uint32_t>(s));
    case INT64: return std::to_string(bytesAs<int64_t>(s));
    case UINT64: return std::to_string(bytesAs<uint64_t>(s));
    case FLOAT32: return formatReal(bytesAs<float>(s));
    // As in typeName, any other type is read as a double.
    default: return formatReal(bytesAs<double>(s));
    }
}

// The sidecar's fill value marks a sample when readers take them as the same: any NaN marks
// any NaN.
bool marks(double fillValue, const std::string& sample, int dataType)
{
    // The fill value goes through the same conversion as a nodata value. If that conversion
    // refuses it, the fill value marks nothing.
    std::string fill;
    if (missingSample(StatedNodata{StatedNodata::Number, fillValue, ""}, dataType, fill).failed())
        return false;
    // NaNs can differ in their bits, so a byte comparison would miss some of them; any NaN sample
    // counts as marked by a NaN fill.
    if (dataType == numtype::FLOAT32 && std::isnan(fillValue))
        return std::isnan(bytesAs<float>(sample));
    if (dataType == numtype::FLOAT64 && std::isnan(fillValue))
        return std::isnan(bytesAs<double>(sample));
    // Otherwise the bytes must match. For example, a fill of -9999 on 16-bit signed samples marks
    // only samples holding exactly -9999.
    return fill == sample;
}

// "3 tiles (first: tile 5)"
std::string blocksNamed(TIFF* tif, uint32_t count, uint32_t first)
{
    const std::string kind = TIFFIsTiled(tif) ? "tile" : "strip";
    return std::to_string(count) + " " + kind + (count == 1 ? "" : "s") + " (first: " + kind + " " +
           std::to_string(first) + ")";
}

} // namespace

Outcome missingSample(const StatedNodata& nodata, int dataType, std::string& sample)
{
    using namespace numtype;
    // No nodata means zeros. Recursing with value 0 and text "0" gives all-zero bytes for every
    // type, the 64-bit integers included.
    if (nodata.kind == StatedNodata::None)
        return missingSample(StatedNodata{StatedNodata::Number, 0.0, "0"}, dataType, sample);
    const double v = nodata.value;
    switch (dataType) {
    case INT8:
        // NaN passes this check and becomes 0 in roundedClamped. Values such as 127.5 and -129 are
        // refused, while -128 is accepted.
        if (!std::isnan(v) && (v != std::trunc(v) || v < -128 || v > 127))
            return refuse(RD_READ_FAILED, "nodata value " + nodata.text +
                                              " is not a whole number from -128 to 127, which versions of GDAL "
                                              "convert to 8-bit signed samples differently");
        sample = roundedClamped<int8_t>(v);
        return {};
    // The other integer types take any value, clamped to their range.
    case UINT8: sample = roundedClamped<uint8_t>(v); return {};
    case INT16: sample = roundedClamped<int16_t>(v); return {};
    case UINT16: sample = roundedClamped<uint16_t>(v); return {};
    case INT32: sample = roundedClamped<int32_t>(v); return {};
    case UINT32: sample = roundedClamped<uint32_t>(v); return {};
    case FLOAT32: sample = bytesOf(nearestFloat(v)); return {};
    case FLOAT64: sample = bytesOf(v); return {};
    case INT64:
    case UINT64: {
        // The sidecar's own fill value comes without its text.
        const std::string text = nodata.text.empty() ? formatReal(v) : nodata.text;
        if (dataType == INT64 ? wholeNumber<int64_t>(text, sample) : wholeNumber<uint64_t>(text, sample))
            return {};
        return refuse(RD_READ_FAILED, "nodata value " + text + " is not written as a whole number that " +
                                          typeName(dataType) + " samples hold");
    }
    }
    // Reached only for a dataType that none of the cases name.
    return refuse(RD_READ_FAILED, "no sample type for nodata value " + nodata.text);
}

BlockCensus takeBlockCensus(TIFF* tif)
{
    BlockCensus c;
    // Strips or tiles, whichever the file's layout uses.
    const uint32_t blocks = TIFFIsTiled(tif) ? TIFFNumberOfTiles(tif) : TIFFNumberOfStrips(tif);
    for (uint32_t i = 0; i < blocks; ++i) {
        int err = 0;
        // A zero byte count marks a block missing whatever its offset. The error flag is not
        // consulted here.
        if (TIFFGetStrileByteCountWithErr(tif, i, &err) == 0) {
            // The post-increment sees 0 only on the first missing block, so its index is the one
            // recorded.
            if (c.missing++ == 0)
                c.firstMissing = i;
        } else if (TIFFGetStrileOffsetWithErr(tif, i, &err) == 0) {
            if (c.headerBytes++ == 0)
                c.firstHeaderBytes = i;
        }
    }
    return c;
}

Outcome fillMissingBlocks(TIFF* tif, const std::vector<StatedNodata>& nodata, const Metadata& meta, TiffLayout& l,
                          std::vector<std::string>& notes)
{
    const BlockCensus c = takeBlockCensus(tif);
    // Checked first, even when no block is missing.
    if (c.headerBytes > 0)
        return refuse(RD_READ_FAILED, blocksNamed(tif, c.headerBytes, c.firstHeaderBytes) +
                                          (c.headerBytes == 1 ? " has" : " have") +
                                          " bytes but no offset, which would read the file's header as pixels");
    // One pixel of zeros, samples × bytesPerSample bytes, set even when no block is missing.
    l.missingFill.assign(uint64_t(l.bytesPerSample) * l.samples, '\0');
    if (c.missing == 0)
        return {};
    const std::string left = "the " + blocksNamed(tif, c.missing, c.firstMissing) +
                             " the file leaves out, which GDAL reads as its nodata value";
    std::string unmarked;
    // Bands past the end of `nodata` take a default StatedNodata, None, and so are filled with
    // zeros.
    for (uint16_t b = 0; b < l.samples; ++b) {
        const StatedNodata stated = b < nodata.size() ? nodata[b] : StatedNodata{};
        std::string sample;
        if (Outcome o = missingSample(stated, meta.dataType, sample); o.failed()) {
            // The reason is prefixed with the blocks concerned and followed by the two ways out.
            o.reason = left + ": " + o.reason + "; set another (gdal_edit.py -a_nodata V in.tif) or none "
                                                "(gdal_edit.py -unsetnodata in.tif)";
            return o;
        }
        // Overwrites band b's slot. With 16-bit samples, band 2 (b = 1) starts at byte 2.
        l.missingFill.replace(uint64_t(b) * l.bytesPerSample, sample.size(), sample);
        // Only the first band whose stated number the sidecar does not mark is described. Bands
        // with no nodata are never noted.
        if (unmarked.empty() && stated.kind == StatedNodata::Number &&
            !(meta.hasFillValue && marks(meta.fillValue, sample, meta.dataType)))
            unmarked = sampleText(sample, meta.dataType) + ", GDAL's reading of nodata value " + stated.text +
                       (l.samples > 1 ? " of band " + std::to_string(b + 1) : "") + " in " +
                       typeName(meta.dataType) + " samples; " +
                       (meta.hasFillValue ? "the sidecar's fill value " + formatReal(meta.fillValue) +
                                                " does not mark them"
                                          : "the sidecar has no fill value to mark them");
    }
    // At most one note, naming the blocks again.
    if (!unmarked.empty())
        notes.push_back("the " + blocksNamed(tif, c.missing, c.firstMissing) + " the file leaves out hold " + unmarked);
    return {};
}

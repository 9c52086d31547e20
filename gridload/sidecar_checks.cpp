/*
 * Checks a sidecar's text and the metadata read from it, turning the first problem found into a
 * refusal whose message names the value and what it must be. sidecarTextProblem checks the text as
 * a whole: a missing line, a cut last line and the checksum line. metadataProblem checks the
 * values in turn: the grid name, the output name, counts, dimension order, number type, size,
 * projection codes, corners, crs, corner convention, checksum and fill value. Only the first
 * failing check is reported, so a sidecar with several faults names just one. Every problem is
 * GL_METADATA except an over-long file name, which is GL_OUTPUT and names that file.
 */
#include "sidecar_checks.h"

#include "grid_codes.h"
#include "grid_corners.h"
#include "pair_checksum.h"
#include "utils_common.h"

#include <algorithm>
#include <cmath>

namespace {

GridOutcome invalid(const std::string& what, const std::string& hint = "")
{
    // The message ends with a full stop, for standard output; the reason for standard error takes
    // the hint in its place, such as what to do next.
    return fail(GL_METADATA, "Invalid metadata: " + what + ".", "", "Invalid metadata: " + what + hint);
}

// Codes that HDF-EOS2 stores without a check, and GCTP then misreads.
GridOutcome codeProblem(const Metadata& meta)
{
    if (!gctp::isProjection(meta.projCode))
        return invalid("projCode is " + std::to_string(meta.projCode) +
                       ", must be a GCTP projection code (0 to 31, 97, 98 or 99)");
    if (meta.sphereCode < gctp::SPHERE_FROM_PARAMS || meta.sphereCode > gctp::LAST_SPHERE)
        return invalid("sphereCode is " + std::to_string(meta.sphereCode) + ", must be " +
                       std::to_string(gctp::SPHERE_FROM_PARAMS) + " to " + std::to_string(gctp::LAST_SPHERE));
    // NaN or infinity in any projection parameter is refused, and the message names its index.
    for (int i = 0; i < NPROJPARAM; ++i)
        if (!std::isfinite(meta.projParam[i]))
            return invalid("projParam[" + std::to_string(i) + "] is " + formatReal(meta.projParam[i]) +
                           ", must be finite");
    return {};
}

// HDF4's native and little-endian variants of a number type, which HDF-EOS2 refuses for a
// field: named with the plain type that holds the same samples here, since the raw file's
// samples are in this machine's order anyway.
std::string flaggedNumberType(int dataType)
{
    using namespace numtype;
    // Each flag is tried on its own: clearing it must leave a type whose byteSize is known, and
    // the message then names that plain type to write instead.
    for (const auto& flag : {std::pair<int, const char*>{NATIVE, "DFNT_NATIVE"}, {LITEND, "DFNT_LITEND"}}) {
        Metadata plain;
        plain.dataType = dataType & ~flag.first;
        // When no flag is set, or what is left is no number type, "" results, and
        // metadataProblem's own type check decides.
        if ((dataType & flag.first) == 0 || plain.byteSize() < 0)
            continue;
        return "dataType " + std::to_string(dataType) + " is " + flag.second + " | " + std::to_string(plain.dataType) +
               ", which HDF-EOS2 fields do not take; the raw file's samples are in this machine's order, write " +
               std::to_string(plain.dataType);
    }
    return "";
}

// Corners no grid can hold, or that the grid file would store too coarsely for its pixels; the
// same checks keep rastdump from writing such a sidecar.
GridOutcome cornerProblem(const Metadata& meta)
{
    CornerProblem p = cornerRangeProblem(meta);
    // Precision is judged only for corners that passed the range check.
    if (!p.found())
        p = cornerPrecisionProblem(meta);
    return p.found() ? invalid(p.what, p.why.empty() ? "" : "; " + p.why) : GridOutcome{};
}

// The crs line names the coordinate system to readers of the grid: an EPSG code, as rastdump
// writes it, and nothing a reader could take for another.
bool isEpsgName(const std::string& crs)
{
    const std::string prefix = "EPSG:";
    // Characters after the prefix, 0 for a shorter string, so crs[5] is read only when at least
    // one follows: "EPSG:4326" passes, while "EPSG:", "EPSG:04326" and "EPSG:43a6" do not, and
    // neither do more than 9 digits.
    const size_t digits = crs.size() - std::min(crs.size(), prefix.size());
    return crs.compare(0, prefix.size(), prefix) == 0 && digits >= 1 && digits <= 9 && crs[prefix.size()] != '0' &&
           crs.find_first_not_of("0123456789", prefix.size()) == std::string::npos;
}

} // namespace

bool fitsS2C(const std::string& s)
{
    // The longest name accepted is one character below MAX_LINE_LEN.
    return s.size() <= static_cast<size_t>(MAX_LINE_LEN - 1);
}

GridOutcome sidecarTextProblem(const std::string& text, const CFGReader& cfg)
{
    // Comes before the line-end check, so a sidecar cut short names the first line it lacks.
    const std::string missing = firstMissingLine(cfg);
    if (!missing.empty())
        return invalid(missing + " is missing",
                       "; the sidecar has no " + missing + " line with a value: it was cut short, or not written whole");
    // An empty text passes this check; only a last character other than a newline is refused.
    if (!text.empty() && text.back() != '\n')
        return invalid("the last line has no line end", "; the sidecar was cut short");
    if (const std::string problem = checksumLineProblem(text); !problem.empty())
        return invalid(problem);
    return {};
}

GridOutcome metadataProblem(const Metadata& meta, const std::string& hdfname, bool inOneFile)
{
    const std::string nameProblem = gridNameProblem(meta.gridName);
    if (!nameProblem.empty())
        return invalid("gridName " + nameProblem);
    // An over-long output name is refused as GL_OUTPUT, naming that file rather than the sidecar.
    if (!fitsS2C(hdfname))
        return fail(GL_OUTPUT, "HDF-EOS file name is longer than 65535 characters.", hdfname,
                    "name is longer than 65535 characters");
    const struct { const char* name; int value; } counts[] = {
        {"band", meta.band}, {"width", meta.width}, {"height", meta.height}};
    for (const auto& c : counts)
        if (c.value < 1)
            return invalid(std::string(c.name) + " is " + std::to_string(c.value) + ", must be at least 1");
    // dimOrder matters only with two or more bands; a single band accepts any value.
    if (meta.band >= 2 && (meta.dimOrder < 0 || meta.dimOrder > 2))
        return invalid("dimOrder is " + std::to_string(meta.dimOrder) + ", must be 0, 1 or 2 for " +
                       std::to_string(meta.band) + " bands");
    // Runs before the plain type check, so a flagged type gets a hint toward its plain type rather
    // than "is no HDF number type".
    if (const std::string flagged = flaggedNumberType(meta.dataType); !flagged.empty())
        return invalid(flagged);
    if (meta.byteSize() < 0)
        return invalid("dataType " + std::to_string(meta.dataType) + " is no HDF number type");
    if (isWideInteger(meta.dataType))
        return invalid("dataType " + std::to_string(meta.dataType) +
                       " is a 64-bit integer type, which HDF-EOS2 fields cannot hold",
                       "; convert the GeoTIFF first: gdal_translate -ot Float64 in.tif out.tif");
    // Split output only needs the whole raster to be a size that file systems hold; planParts
    // checks each part against the grid file's limit.
    if (!inOneFile && wholeRasterBytes(meta) < 0)
        return invalid("raster of " + std::to_string(meta.width) + " x " + std::to_string(meta.height) + " x " +
                       std::to_string(meta.band) + " samples of " + std::to_string(meta.byteSize()) +
                       " bytes is larger than any file system holds");
    // The size checks rest on byteSize and the counts, both checked above; here the whole raster
    // must fit one grid file, and the hint points to --split.
    if (inOneFile && rasterBytes(meta) < 0)
        return invalid("raster of " + std::to_string(meta.width) + " x " + std::to_string(meta.height) +
                       " x " + std::to_string(meta.band) + " samples of " +
                       std::to_string(meta.byteSize()) + " bytes exceeds " +
                       std::to_string(MAX_RASTER_BYTES) + " bytes",
                       "; a grid file ends before byte 2^31 (HDF4's offsets are signed 32-bit numbers), and " +
                           std::to_string(HDF_STRUCTURE_BYTES) + " bytes of it are kept for the HDF libraries' own "
                           "records; --split writes it as a set of grids, each under the limit");
    if (GridOutcome o = codeProblem(meta); o.failed())
        return o;
    if (GridOutcome o = cornerProblem(meta); o.failed())
        return o;
    // crs, corners, checksum and fillValue are optional lines, and each is checked only when the
    // sidecar has it.
    if (meta.hasCrs && !isEpsgName(meta.crs))
        return invalid("crs \"" + meta.crs + "\" is not EPSG:N");
    if (meta.hasCorners && meta.corners != CORNERS_FIRST_LAST && meta.corners != CORNERS_OUTER_EDGES)
        return invalid("corners \"" + meta.corners + "\" is neither " + CORNERS_FIRST_LAST + " nor " +
                       CORNERS_OUTER_EDGES);
    // The pending checksum passes, as does any value that isChecksum accepts.
    if (meta.hasChecksum && !isChecksum(meta.checksum) && meta.checksum != PENDING_CHECKSUM)
        return invalid(std::string(CHECKSUM_KEY) + " is " + meta.checksum + ", must be 16 hexadecimal digits");
    // Comes last, when dataType is known to be a type the field can hold.
    if (meta.hasFillValue && !fitsNumberType(meta.fillValue, meta.dataType))
        return invalid("fillValue " + formatReal(meta.fillValue) + " does not fit dataType " +
                       std::to_string(meta.dataType));
    return {};
}

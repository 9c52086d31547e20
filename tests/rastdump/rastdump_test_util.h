#pragma once

#include "files.h"
#include "geotiff_fixture.h"
#include "metadata.h"
#include "rastdump.h"
#include "programs.h"
#include "transfer.h"

#include <string>
#include <vector>

namespace rdtest {

using kit::GeoTiffDesc;
using kit::ScopedTempDir;

/// What one conversion left behind.
struct Result {
    int rc = -1;
    std::string reason;              ///< why it failed, as rastdump prints it
    std::vector<std::string> notes;
    std::string raw;                 ///< raw file contents (empty when absent)
    std::vector<std::string> met;    ///< sidecar lines (empty when absent)
    std::vector<std::string> files;  ///< directory entries after the run
};

/// Writes the described GeoTIFF as dir/<tifName>, converts it to dir/out.raw and collects the result.
inline Result convertFixture(const ScopedTempDir& dir, const GeoTiffDesc& desc, bool toBSQ,
                             const std::string& tifName = "in.tif")
{
    kit::writeGeoTiff(dir.file(tifName), desc);
    Result o;
    const Conversion c = convert(dir.file(tifName), dir.file("out.raw"), toBSQ);
    o.rc = c.outcome.code;
    o.reason = c.outcome.reason;
    o.notes = c.notes;
    if (kit::fileExists(dir.file("out.raw")))
        o.raw = kit::readFile(dir.file("out.raw"));
    if (kit::fileExists(dir.file("out.raw.met")))
        o.met = kit::readLines(dir.file("out.raw.met"));
    o.files = dir.entries();
    return o;
}

/// The value of `key` in sidecar lines, or "<missing>".
inline std::string metValue(const std::vector<std::string>& met, const std::string& key)
{
    for (const auto& line : met)
        if (line.compare(0, key.size() + 1, key + "=") == 0)
            return line.substr(key.size() + 1);
    return "<missing>";
}

} // namespace rdtest

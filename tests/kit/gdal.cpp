#include "gdal.h"

#include "files.h"
#include "programs.h"

#include <charconv>
#include <iostream>

namespace kit {

std::string gdalProgram(const std::string& name)
{
    return findOnPath(name);
}

std::string gdalRaw(const std::string& source, const std::string& interleave, const std::string& scratch)
{
    auto r = runProgram(gdalProgram("gdal_translate"),
                        {"gdal_translate", "-q", "-of", "ENVI", "-co", "INTERLEAVE=" + interleave, source, scratch});
    if (r.status != 0) {
        std::cerr << "gdal_translate " << source << " failed: " << r.err << "\n";
        return "";
    }
    return readFile(scratch);
}

std::string gridSubdataset(const std::string& hdf, const std::string& grid)
{
    return "HDF4_EOS:EOS_GRID:\"" + hdf + "\":" + grid + ":" + grid;
}

std::vector<double> jsonNumbers(const std::string& json, const std::string& key)
{
    std::vector<double> values;
    size_t at = json.find("\"" + key + "\":[");
    if (at == std::string::npos)
        return values;
    const char* p = json.data() + json.find('[', at) + 1;
    const char* stop = json.data() + json.find(']', at);
    while (p < stop) {
        while (p < stop && (*p == ' ' || *p == '\n' || *p == ','))
            ++p;
        double v = 0;
        auto res = std::from_chars(p, stop, v);
        if (res.ec != std::errc())
            break;
        values.push_back(v);
        p = res.ptr;
    }
    return values;
}

} // namespace kit

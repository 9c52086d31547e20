#include "gridload_fixture.h"

namespace gridtest {

kit::RunResult runGridload(const std::string& raw, const std::string& hdf)
{
    return kit::runProgram(GRIDLOAD_PATH, {"gridload", raw, hdf});
}

std::string loadPattern(const kit::ScopedTempDir& dir, const Metadata& meta, uint32_t seed,
                        kit::RunResult& run)
{
    const std::string raster =
        kit::patternBytes(size_t(meta.width) * meta.height * meta.band * meta.byteSize(), seed);
    kit::writeRawAndSidecar(dir.file("in.raw"), meta, raster);
    run = runGridload(dir.file("in.raw"), dir.file("out.hdf"));
    return raster;
}

} // namespace gridtest

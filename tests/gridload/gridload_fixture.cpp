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

#include "gdal.h"
#include "grid_codes.h"

#include <fstream>

namespace gridtest {

kit::RunResult runGridloadWith(std::vector<std::string> options, const std::string& raw, const std::string& hdf)
{
    std::vector<std::string> argv = {"gridload"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(raw);
    argv.push_back(hdf);
    return kit::runProgram(GRIDLOAD_PATH, argv);
}

void writeEnviHeader(const std::string& raw, const Metadata& meta)
{
    using namespace numtype;
    int type = 0;
    switch (meta.dataType) {
    case UINT8: case UCHAR8: case INT8: case CHAR8: type = 1; break;
    case INT16: type = 2; break;
    case INT32: type = 3; break;
    case FLOAT32: type = 4; break;
    case FLOAT64: type = 5; break;
    case UINT16: type = 12; break;
    case UINT32: type = 13; break;
    }
    const char* interleave = meta.band < 2 || meta.dimOrder == 0 ? "bsq" : meta.dimOrder == 1 ? "bil" : "bip";
    const std::string header = "ENVI\nsamples = " + std::to_string(meta.width) + "\nlines = " +
                               std::to_string(meta.height) + "\nbands = " + std::to_string(meta.band) +
                               "\nheader offset = 0\nfile type = ENVI Standard\ndata type = " + std::to_string(type) +
                               "\ninterleave = " + interleave + "\nbyte order = 0\n";
    kit::writeFile(raw.substr(0, raw.rfind('.')) + ".hdr", header);
}

std::string partsAgainstRaw(const std::string& setDir, const Metadata& meta, const std::string& raw,
                            const std::string& scratchDir, int& parts)
{
    std::ifstream index(setDir + "/" + meta.gridName + ".parts");
    std::string head, file, problems;
    std::getline(index, head);
    int r = 0, c = 0, row = 0, col = 0, rows = 0, cols = 0;
    parts = 0;
    while (index >> r >> c >> file >> row >> col >> rows >> cols) {
        ++parts;
        const std::string part = kit::gdalRaw(kit::gridSubdataset(setDir + "/" + file, meta.gridName), "BSQ",
                                              scratchDir + "/part.img");
        const std::string window =
            kit::gdalRaw(raw, "BSQ", scratchDir + "/window.img",
                         {"-srcwin", std::to_string(col), std::to_string(row), std::to_string(cols), std::to_string(rows)});
        if (part.empty() || part != window)
            problems += file + ": GDAL reads " + std::to_string(part.size()) + " bytes, which are not the " +
                        std::to_string(window.size()) + " of its window of the raster\n";
    }
    return problems;
}

} // namespace gridtest

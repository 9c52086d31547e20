#include "gridload_fixture.h"

#include <stdexcept>

namespace gridtest {

testsupport::RunResult runGridload(const std::string& raw, const std::string& hdf)
{
    return testsupport::runProgram(GRIDLOAD_PATH, {"gridload", raw, hdf});
}

Metadata makeMeta(const std::string& gridName, int width, int height, int band, int dimOrder,
                  int dataType)
{
    Metadata m;
    m.gridName = gridName;
    m.width = width;
    m.height = height;
    m.band = band;
    m.dimOrder = dimOrder;
    m.dataType = dataType;
    m.bbox.values = BBox{-10.5, 50.25, -6.5, 47.25};
    return m;
}

std::string patternBytes(std::size_t n, std::uint32_t seed)
{
    std::string s(n, '\0');
    std::uint32_t x = seed * 2654435761u + 12345u;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

void writeFixture(const std::string& raw, Metadata meta, const std::string& bytes)
{
    testsupport::writeFile(raw, bytes);
    if (!meta.write(raw + ".met"))
        throw std::runtime_error("cannot write " + raw + ".met");
}

std::string toBandSequential(const std::string& raster, int width, int height, int band,
                             int dimOrder, int size)
{
    std::string out(raster.size(), '\0');
    for (int b = 0; b < band; ++b)
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                std::size_t from = 0;
                switch (dimOrder) {
                case 0: from = (std::size_t(b) * height + y) * width + x; break;
                case 1: from = (std::size_t(y) * band + b) * width + x; break;
                default: from = (std::size_t(y) * width + x) * band + b; break;
                }
                std::size_t to = (std::size_t(b) * height + y) * width + x;
                out.replace(to * size, size, raster, from * size, size);
            }
    return out;
}

} // namespace gridtest

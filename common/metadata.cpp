#include "metadata.h"

#include "grid_codes.h"
#include "utils_common.h"

#include <charconv>
#include <fstream>

namespace {

std::string formatInt(int v)
{
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, res.ptr);
}

} // namespace

std::string formatReal(double v)
{
    // to_chars with general format and precision 6 is printf's %g, without the locale.
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, 6);
    return std::string(buf, res.ptr);
}

Metadata::Metadata()
    : width(0), height(0), band(0), dimOrder(0), dataType(0), projCode(0), zoneCode(0),
      sphereCode(0), originCode(0), pixRegCode(0), projParam(), bbox()
{
    bbox.values = BBox{0.0, 0.0, 0.0, 0.0};
}

Metadata::Metadata(std::string filename) : Metadata()
{
    CFGReader cfg(filename + ".met");
    gridName = cfg.getValue("gridName");

    struct { const char* name; int* field; } const ints[] = {
        {"width", &width},           {"height", &height},         {"band", &band},
        {"dimOrder", &dimOrder},     {"dataType", &dataType},     {"projCode", &projCode},
        {"zoneCode", &zoneCode},     {"sphereCode", &sphereCode}, {"originCode", &originCode},
        {"pixRegCode", &pixRegCode},
    };
    for (const auto& f : ints)
        *f.field = SU::StrToInt(cfg.getValue(f.name));

    bbox.values.left = SU::StrToDouble(cfg.getValue("left"));
    bbox.values.up = SU::StrToDouble(cfg.getValue("up"));
    bbox.values.right = SU::StrToDouble(cfg.getValue("right"));
    bbox.values.bottom = SU::StrToDouble(cfg.getValue("bottom"));

    for (int i = 0; i < NPROJPARAM; ++i) {
        std::string v = cfg.getValue("projParam[" + formatInt(i) + "]");
        projParam[i] = v.empty() ? 0.0 : SU::StrToDouble(v);
    }
}

bool Metadata::write(std::string filename)
{
    std::string name = SU::RemoveFileExt(filename) + ".met";
    std::ofstream out(name.c_str(), std::ios::out | std::ios::trunc);
    if (!out.is_open())
        return false;

    auto line = [&out](const std::string& key, const std::string& value) {
        out << key << '=' << value << std::endl;
    };
    line("gridName", gridName);
    line("width", formatInt(width));
    line("height", formatInt(height));
    line("band", formatInt(band));
    line("dimOrder", formatInt(dimOrder));
    line("dataType", formatInt(dataType));
    line("projCode", formatInt(projCode));
    line("zoneCode", formatInt(zoneCode));
    line("sphereCode", formatInt(sphereCode));
    line("originCode", formatInt(originCode));
    line("pixRegCode", formatInt(pixRegCode));
    line("left", formatReal(bbox.values.left));
    line("up", formatReal(bbox.values.up));
    line("right", formatReal(bbox.values.right));
    line("bottom", formatReal(bbox.values.bottom));
    for (int i = 0; i < NPROJPARAM; ++i)
        line("projParam[" + formatInt(i) + "]", formatReal(projParam[i]));

    // A sidecar that did not reach the disk whole must not pass for a written one.
    out.close();
    return !out.fail();
}

int Metadata::byteSize() const
{
    using namespace numtype;
    switch (dataType) {
    case UCHAR8: case CHAR8: case INT8: case UINT8:
        return 1;
    case INT16: case UINT16: case CHAR16: case UCHAR16:
        return 2;
    case FLOAT32: case INT32: case UINT32:
        return 4;
    case FLOAT64: case INT64: case UINT64:
        return 8;
    case FLOAT128: case INT128: case UINT128:
        return 16;
    default:
        return -1;
    }
}

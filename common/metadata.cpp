#include "metadata.h"

#include "grid_codes.h"
#include "utils_common.h"

#include <charconv>
#include <cmath>
#include <limits>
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
    if (std::isnan(v))
        return "nan";
    // to_chars with general format and precision p is printf's %.pg, without the locale.
    // Six digits, as printf's %g, where they read back as the same double; otherwise as many
    // more as it takes, so that no position moves on its way through the sidecar.
    char buf[64];
    for (int precision = 6;; ++precision) {
        auto res = std::to_chars(buf, buf + sizeof(buf), v, std::chars_format::general, precision);
        std::string text(buf, res.ptr);
        const double back = SU::StrToDouble(text);
        if (precision == 17 || (back == v && std::signbit(back) == std::signbit(v)))
            return text;
    }
}

Metadata::Metadata()
    : width(0), height(0), band(0), dimOrder(0), dataType(0), projCode(0), zoneCode(0),
      sphereCode(0), originCode(0), pixRegCode(0), projParam(), bbox(), hasFillValue(false),
      fillValue(0.0)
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

    const std::string fill = cfg.getValue("fillValue");
    hasFillValue = !fill.empty();
    fillValue = hasFillValue ? SU::StrToDouble(fill) : 0.0;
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
    if (hasFillValue)
        line("fillValue", formatReal(fillValue));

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

bool fitsNumberType(double v, int dataType)
{
    using namespace numtype;
    // Integer types hold the whole numbers from `lowest` to below `beyond` (powers of two,
    // exact as doubles even for 64 bits).
    const struct {
        int type;
        double lowest, beyond;
    } kIntegers[] = {
        {UCHAR8, 0, 0x1p8},       {UINT8, 0, 0x1p8},         {CHAR8, -0x1p7, 0x1p7},
        {INT8, -0x1p7, 0x1p7},    {INT16, -0x1p15, 0x1p15},  {UINT16, 0, 0x1p16},
        {INT32, -0x1p31, 0x1p31}, {UINT32, 0, 0x1p32},       {INT64, -0x1p63, 0x1p63},
        {UINT64, 0, 0x1p64},
    };
    if (dataType == FLOAT64)
        return true;
    if (dataType == FLOAT32)
        return !std::isfinite(v) || std::fabs(v) <= std::numeric_limits<float>::max();
    for (const auto& t : kIntegers)
        if (t.type == dataType)
            return std::isfinite(v) && v == std::trunc(v) && v >= t.lowest && v < t.beyond;
    return false;
}

std::string gridNameProblem(const std::string& name)
{
    if (name.empty())
        return "is empty";
    if (name.size() > MAX_GRID_NAME)
        return "is longer than " + formatInt(static_cast<int>(MAX_GRID_NAME)) + " characters";
    // A line break would end the sidecar's line, and the sidecar's reader trims blanks from
    // both ends: the grid would be named otherwise than the file.
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return "contains a control character";
    if (name.front() == ' ' || name.back() == ' ')
        return "begins or ends with a blank";
    // The structural metadata quotes names, the sidecar splits its lines at '=', HDF-EOS lists
    // names separated by ',' (and ';' in some of its lists) and refuses ':' in a field's name.
    for (char c : {'"', '=', ',', ';', ':'})
        if (name.find(c) != std::string::npos)
            return std::string("contains '") + c + "'";
    return "";
}

#include "metadata.h"

#include "grid_codes.h"
#include "pair_checksum.h"
#include "utils_common.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <fcntl.h>
#include <limits>
#include <unistd.h>

namespace {

std::string formatInt(int v)
{
    char buf[16];
    auto res = std::to_chars(buf, buf + sizeof(buf), v);
    return std::string(buf, res.ptr);
}

template <double BBox::*corner>
double* cornerOf(Metadata& m)
{
    return &(m.bbox.values.*corner);
}

double* projParamsOf(Metadata& m)
{
    return m.projParam;
}

double* fillValueOf(Metadata& m)
{
    return &m.fillValue;
}

// The accessors only locate a member; reading through them leaves the record as it is.
const double* realsOf(const SidecarKey& key, const Metadata& m)
{
    return key.field.reals(const_cast<Metadata&>(m));
}

bool holds(const SidecarKey& key, const Metadata& m)
{
    return key.required || m.*key.present;
}

std::string valueText(const SidecarKey& key, const Metadata& m, int i)
{
    switch (key.kind) {
    case SidecarKind::Int:
        return formatInt(m.*key.field.integer);
    case SidecarKind::Text:
        return m.*key.field.text;
    case SidecarKind::Real:
    case SidecarKind::ProjParams:
        return formatReal(realsOf(key, m)[i]);
    }
    return "";
}

void setValue(const SidecarKey& key, Metadata& m, int i, const std::string& text)
{
    switch (key.kind) {
    case SidecarKind::Int:
        m.*key.field.integer = SU::StrToInt(text);
        break;
    case SidecarKind::Text:
        m.*key.field.text = text;
        break;
    case SidecarKind::Real:
    case SidecarKind::ProjParams:
        key.field.reals(m)[i] = SU::StrToDouble(text);
        break;
    }
}

// The same double as the sidecar carries it: written with the digits that read back as it,
// any NaN as "nan".
bool sameReal(double x, double y)
{
    return (std::isnan(x) && std::isnan(y)) || (x == y && std::signbit(x) == std::signbit(y));
}

bool sameValue(const SidecarKey& key, const Metadata& a, const Metadata& b, int i)
{
    switch (key.kind) {
    case SidecarKind::Int:
        return a.*key.field.integer == b.*key.field.integer;
    case SidecarKind::Text:
        return a.*key.field.text == b.*key.field.text;
    case SidecarKind::Real:
    case SidecarKind::ProjParams:
        return sameReal(realsOf(key, a)[i], realsOf(key, b)[i]);
    }
    return false;
}

int lineCount(const SidecarKey& key)
{
    return key.kind == SidecarKind::ProjParams ? NPROJPARAM : 1;
}

} // namespace

std::string sidecarText(const Metadata& m)
{
    std::string text;
    for (const SidecarKey& key : sidecarKeys()) {
        if (!holds(key, m))
            continue;
        const std::vector<std::string> names = lineNames(key);
        for (int i = 0; i < lineCount(key); ++i)
            text += names[i] + '=' + valueText(key, m, i) + '\n';
    }
    return text;
}

const std::vector<SidecarKey>& sidecarKeys()
{
    using K = SidecarKind;
    const bool required = true, optional = false;
    static const std::vector<SidecarKey> keys = {
        {"gridName",   K::Text,       required, &Metadata::gridName},
        {"width",      K::Int,        required, &Metadata::width},
        {"height",     K::Int,        required, &Metadata::height},
        {"band",       K::Int,        required, &Metadata::band},
        {"dimOrder",   K::Int,        required, &Metadata::dimOrder},
        {"dataType",   K::Int,        required, &Metadata::dataType},
        {"projCode",   K::Int,        required, &Metadata::projCode},
        {"zoneCode",   K::Int,        required, &Metadata::zoneCode},
        {"sphereCode", K::Int,        required, &Metadata::sphereCode},
        {"originCode", K::Int,        required, &Metadata::originCode},
        {"pixRegCode", K::Int,        required, &Metadata::pixRegCode},
        {"left",       K::Real,       required, cornerOf<&BBox::left>},
        {"up",         K::Real,       required, cornerOf<&BBox::up>},
        {"right",      K::Real,       required, cornerOf<&BBox::right>},
        {"bottom",     K::Real,       required, cornerOf<&BBox::bottom>},
        {"projParam",  K::ProjParams, required, projParamsOf},
        {"corners",    K::Text,       optional, &Metadata::corners, &Metadata::hasCorners},
        {"crs",        K::Text,       optional, &Metadata::crs, &Metadata::hasCrs},
        {"fillValue",  K::Real,       optional, fillValueOf, &Metadata::hasFillValue},
        // Last: it covers the lines before it.
        {CHECKSUM_KEY, K::Text,       optional, &Metadata::checksum, &Metadata::hasChecksum},
    };
    return keys;
}

std::vector<std::string> lineNames(const SidecarKey& key)
{
    if (key.kind != SidecarKind::ProjParams)
        return {key.name};
    std::vector<std::string> names;
    for (int i = 0; i < NPROJPARAM; ++i)
        names.push_back(std::string(key.name) + "[" + formatInt(i) + "]");
    return names;
}

std::vector<std::string> sidecarLines(const Metadata& m)
{
    std::vector<std::string> lines;
    for (const SidecarKey& key : sidecarKeys())
        if (holds(key, m))
            for (const std::string& name : lineNames(key))
                lines.push_back(name);
    return lines;
}

bool sameRecord(const Metadata& a, const Metadata& b)
{
    for (const SidecarKey& key : sidecarKeys()) {
        if (holds(key, a) != holds(key, b))
            return false;
        if (!holds(key, a))
            continue;
        for (int i = 0; i < lineCount(key); ++i)
            if (!sameValue(key, a, b, i))
                return false;
    }
    return true;
}

std::string cornersOf(const Metadata& m)
{
    return m.hasCorners ? m.corners : CORNERS_FIRST_LAST;
}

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

Metadata::Metadata(std::string filename) : Metadata(CFGReader(filename + ".met")) {}

Metadata::Metadata(const CFGReader& cfg)
{
    for (const SidecarKey& key : sidecarKeys()) {
        const std::vector<std::string> names = lineNames(key);
        for (int i = 0; i < lineCount(key); ++i) {
            const std::string text = cfg.getValue(names[i]);
            // An absent or empty value leaves the default, and an optional key absent.
            if (text.empty())
                continue;
            if (!key.required)
                this->*key.present = true;
            setValue(key, *this, i, text);
        }
    }
}

std::string firstMissingLine(const CFGReader& cfg)
{
    for (const SidecarKey& key : sidecarKeys())
        for (const std::string& name : lineNames(key))
            if (key.required && cfg.getValue(name).empty())
                return name;
    return "";
}

bool Metadata::write(std::string filename)
{
    return writeTo(SU::RemoveFileExt(filename) + ".met");
}

bool Metadata::writeTo(const std::string& path) const
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    const bool written = writeTo(fd);
    // A sidecar that did not reach the disk whole must not pass for a written one.
    const bool closed = ::close(fd) == 0;
    return written && closed;
}

bool Metadata::writeTo(int fd) const
{
    const std::string text = sidecarText(*this);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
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

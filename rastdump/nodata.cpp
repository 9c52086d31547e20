#include "nodata.h"

#include "grid_codes.h"
#include "metadata.h"

#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <locale.h>

namespace nodata {

namespace {

bool startsWith(const char* s, const char* prefix, bool anyCase = false)
{
    const size_t n = std::strlen(prefix);
    return anyCase ? ::strncasecmp(s, prefix, n) == 0 : std::strncmp(s, prefix, n) == 0;
}

bool onlyBlanks(const char* s)
{
    while (*s == ' ' || *s == '\t' || *s == '\n' || *s == '\r' || *s == '\f' || *s == '\v')
        ++s;
    return *s == '\0';
}

// strtod in the C locale, whatever locale the process runs in.
double strtodC(const char* s, char** end)
{
    static const locale_t c = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
    return ::strtod_l(s, end, c);
}

// GDAL's reading of a real: blanks skipped, the spellings of old Windows C libraries, then
// strtod with `point` as the decimal separator (a '.' in the text then ends the number).
double readReal(const std::string& input, char point, bool& whole)
{
    const char* s = input.c_str();
    while (*s == ' ')
        ++s;
    struct Spelling {
        const char* prefix;
        bool anyCase;
        bool exact;   // the whole text, not a prefix
        double value;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
    static const Spelling kSpellings[] = {
        {"-1.#QNAN", false, false, nan}, {"-1.#IND", false, false, nan}, {"-inf", false, true, -inf},
        {"-1.#INF", true, false, -inf},  {"1.#QNAN", false, false, nan},  {"1.#SNAN", false, false, nan},
        {"1.#INF", true, false, inf},    {"inf", false, true, inf},       {"nan", false, true, nan},
    };
    for (const Spelling& sp : kSpellings)
        if (sp.exact ? std::strcmp(s, sp.prefix) == 0 : startsWith(s, sp.prefix, sp.anyCase)) {
            // The rest of the text is passed over, as GDAL does ("1.#QNAN0").
            whole = true;
            return sp.value;
        }
    std::string text = s;
    if (point != '.') {
        // The first '.' becomes a blank, which ends the number, and the first `point` the
        // separator strtod knows.
        const size_t dot = text.find('.'), sep = text.find(point);
        if (dot != std::string::npos)
            text[dot] = ' ';
        if (sep != std::string::npos)
            text[sep] = '.';
    }
    char* end = nullptr;
    const int saved = errno;
    const double v = strtodC(text.c_str(), &end);
    errno = saved;
    whole = end != text.c_str() && onlyBlanks(end);
    return v;
}

// A comma before any point within the first 50 characters makes it the decimal separator.
char separatorOf(const std::string& text)
{
    for (size_t i = 0; i < 50 && i < text.size(); ++i) {
        if (text[i] == ',')
            return ',';
        if (text[i] == '.')
            return '.';
    }
    return '.';
}

// 64-bit integers are read as integers: what strtoll and strtoull make of the text.
double readInteger(const std::string& text, bool isSigned, bool& whole)
{
    char* end = nullptr;
    const int saved = errno;
    double v;
    if (isSigned) {
        const long long i = std::strtoll(text.c_str(), &end, 10);
        v = static_cast<double>(i);
        if (std::fabs(v) >= 0x1p63 || static_cast<long long>(v) != i)
            v = std::numeric_limits<double>::quiet_NaN();
    } else {
        const unsigned long long i = std::strtoull(text.c_str(), &end, 10);
        v = static_cast<double>(i);
        if (v >= 0x1p64 || static_cast<unsigned long long>(v) != i)
            v = std::numeric_limits<double>::quiet_NaN();
    }
    errno = saved;
    whole = end != text.c_str() && onlyBlanks(end);
    return v;
}

struct IntegerRange {
    int type;
    double lowest, highest;
    const char* name;
};

const IntegerRange kIntegers[] = {
    {numtype::UCHAR8, 0, 255, "8-bit unsigned"},
    {numtype::UINT8, 0, 255, "8-bit unsigned"},
    {numtype::CHAR8, -128, 127, "8-bit signed"},
    {numtype::INT8, -128, 127, "8-bit signed"},
    {numtype::INT16, -32768, 32767, "16-bit signed"},
    {numtype::UINT16, 0, 65535, "16-bit unsigned"},
    {numtype::INT32, -2147483648.0, 2147483647.0, "32-bit signed"},
    {numtype::UINT32, 0, 4294967295.0, "32-bit unsigned"},
};

} // namespace

double parse(const std::string& text, Source source, int dataType, bool* whole)
{
    bool all = false;
    double v;
    if (dataType == numtype::INT64 || dataType == numtype::UINT64)
        v = readInteger(text, dataType == numtype::INT64, all);
    else
        v = readReal(text, source == Source::Tag ? separatorOf(text) : '.', all);
    if (whole)
        *whole = all;
    return v;
}

Fill fillFor(double v, Source source, int dataType)
{
    Fill f;
    if (dataType == numtype::FLOAT64) {
        f.present = true, f.value = v;
        return f;
    }
    if (dataType == numtype::FLOAT32) {
        const double most = std::numeric_limits<float>::max();
        const double halfStep = 0x1p103;   // half the distance from the largest float to 2^128
        if (std::isfinite(v) && std::fabs(v) > most) {
            if (source == Source::AuxXml) {
                // An .aux.xml's value is compared with the samples only within the floats.
                f.why = "lies beyond the largest 32-bit float, so GDAL marks no pixel with it";
                return f;
            }
            // The tag's value is rounded to a float, as the samples hold it: beyond the
            // largest one by half a step or more, that is an infinity.
            f.present = true;
            f.value = std::fabs(v) < most + halfStep ? std::copysign(most, v)
                                                      : std::copysign(std::numeric_limits<double>::infinity(), v);
            if (std::isinf(f.value))
                f.why = "lies beyond the largest 32-bit float, which GDAL reads as an infinity";
            return f;
        }
        f.present = true, f.value = v;
        return f;
    }
    if (dataType == numtype::INT64 || dataType == numtype::UINT64) {
        if (std::isnan(v)) {
            f.why = "has more digits than a double holds exactly";
            return f;
        }
        f.present = true, f.value = v;
        return f;
    }
    for (const IntegerRange& r : kIntegers) {
        if (r.type != dataType)
            continue;
        if (!(v >= r.lowest && v <= r.highest)) {
            f.why = std::string("lies outside the range of ") + r.name + " samples, so GDAL marks no pixel with it";
            return f;
        }
        // GDAL compares the samples with the value cut to a whole number, towards zero.
        f.present = true;
        f.value = std::trunc(v) + 0.0;   // no negative zero
        if (f.value != v)
            f.why = std::string("marks the ") + r.name + " samples of " + formatReal(f.value) +
                    ", as GDAL reads it (cut towards zero)";
        return f;
    }
    f.why = "has no number type to be compared with";
    return f;
}

} // namespace nodata

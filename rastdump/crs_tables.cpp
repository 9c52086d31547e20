/*
 * Answers EPSG lookups from three tables compiled in from crs_tables.inc: null-shift datums,
 * systems in feet with a twin in metres, and deprecated systems with a single replacement. Each
 * lookup is a binary search on the entry's first field, so every table must be sorted ascending by
 * that field. A code that is absent gives false, or 0 for the two code lookups.
 */
#include "crs_tables.h"

// Made at build time from PROJ's database by crs_tables.sql.
#include "crs_tables.inc"

#include <algorithm>
#include <iterator>

namespace {

const NullShiftDatum kNullShiftDatums[] = {NULL_SHIFT_DATUMS};

const struct MetreTwin {
    int feet, metre;
} kMetreTwins[] = {METRE_TWINS};

const struct Replacement {
    int deprecated, replacement;
} kReplacements[] = {REPLACEMENTS};

} // namespace

const NullShiftDatum* nullShiftDatums(size_t& count)
{
    count = std::size(kNullShiftDatums);
    return kNullShiftDatums;
}

bool isNullShiftDatum(int code)
{
    // lower_bound gives the first entry whose code is not below `code`; it is a match only when
    // that entry exists and its code equals `code`.
    const auto* d = std::lower_bound(std::begin(kNullShiftDatums), std::end(kNullShiftDatums), code,
                                     [](const NullShiftDatum& n, int c) { return n.code < c; });
    return d != std::end(kNullShiftDatums) && d->code == code;
}

int metreTwinOf(int feetCode)
{
    const auto* t = std::lower_bound(std::begin(kMetreTwins), std::end(kMetreTwins), feetCode,
                                     [](const MetreTwin& m, int code) { return m.feet < code; });
    return t != std::end(kMetreTwins) && t->feet == feetCode ? t->metre : 0;
}

size_t metreTwinCount()
{
    return std::size(kMetreTwins);
}

int replacementOf(int code)
{
    const auto* r = std::lower_bound(std::begin(kReplacements), std::end(kReplacements), code,
                                     [](const Replacement& m, int c) { return m.deprecated < c; });
    return r != std::end(kReplacements) && r->deprecated == code ? r->replacement : 0;
}

#pragma once

#include <cstddef>

/// A datum whose coordinates a grid carries as WGS 84's: linked to WGS 84 in PROJ's database by
/// null transformations within 4 m (the rule is in crs_tables.sql, which makes the table).
struct NullShiftDatum {
    int code;
    const char* name;
};

/// The null-shift datums, by EPSG code in ascending order, and how many there are.
const NullShiftDatum* nullShiftDatums(size_t& count);

/// Whether the EPSG datum `code` is a null-shift datum.
bool isNullShiftDatum(int code);

/// The EPSG code of the projected system in metres whose coordinates are those of the system
/// `feetCode` (in US survey or international feet) converted to metres; 0 when there is none.
int metreTwinOf(int feetCode);

/// How many systems in feet have a twin in metres.
size_t metreTwinCount();

/// The EPSG code of the system PROJ gives as the single replacement of the deprecated system
/// `code`, which GDAL reads in its place; 0 when there is none.
int replacementOf(int code);

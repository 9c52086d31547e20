#pragma once

#include <cstdint>

/// Turns `count` samples as libtiff decodes them, packed into `bits` bits each from the first
/// bit of `src` on, into samples of the type they are delivered as at `dst`, in the machine's
/// byte order.
using WidenFn = void (*)(const uint8_t* src, uint8_t* dst, uint64_t count);

/// The widening GDAL reads samples of `bits` bits with: unsigned integers of 1 to 7 bits as
/// bytes, of 9 to 15 as 16 bits, of 17 to 31 as 32 bits, each read most significant bit first
/// from the decoded bytes (24 bits too); IEEE floats of 16 and 24 bits as 32-bit floats, each in
/// the machine's byte order (libtiff swaps them where the file's differs). Null for whole types
/// (8, 16, 32, 64 bits), which go out as decoded.
WidenFn widenerFor(unsigned bits, bool floating);

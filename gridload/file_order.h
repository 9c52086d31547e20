#pragma once

#include <cstddef>
#include <cstdint>

/// Puts `bytes` bytes of samples of `sampleSize` bytes (1, 2, 4 or 8) from this machine's byte
/// order into the one HDF files store them in, big-endian, in place: the bytes of each sample
/// reversed on a little-endian machine, nothing done on a big-endian one. A tail shorter than
/// one sample is left as it is.
void toFileOrder(void* data, std::size_t bytes, int sampleSize);

/// True when HDF4 writes samples of number type `dataType`, of `sampleSize` bytes, as
/// toFileOrder() puts them: what the library's own conversion makes of a probe of every byte
/// value in every position and of the floating-point values a conversion could alter
/// (signalling NaNs, subnormals, negative zero) is compared with what toFileOrder() makes of it.
bool libraryWritesInFileOrder(std::int32_t dataType, int sampleSize);

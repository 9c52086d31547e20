#pragma once

#include "metadata.h"

#include <cstdint>
#include <string>

namespace kit {

/// `n` bytes that differ from position to position and from seed to seed, with no period
/// that a row, band or sample length could hide a misplacement in.
std::string patternBytes(size_t n, uint32_t seed = 1);

/// A raster of `bands` samples of `bytes` bytes per pixel, ordered by `dimOrder` (0 band-
/// sequential, 1 band-interleaved by line, 2 by pixel), in band-sequential order.
std::string toBandSequential(const std::string& raster, uint32_t width, uint32_t height, uint32_t bands,
                             int dimOrder, unsigned bytes);

/// A band-sequential raster with its columns (flipX) and/or rows (flipY) in reverse order.
std::string turnNorthUp(const std::string& bsq, uint64_t width, uint64_t height, uint64_t bands, unsigned bytes,
                        bool flipX, bool flipY);

/// The pixels a sidecar's fill value marks in its band-sequential raster `bsq`, as a reader of
/// the grid compares them (in the samples' own type, NaN with NaN): one byte per pixel and band,
/// 0 where marked and 255 elsewhere, as GDAL writes a mask; "" for a number type it does not know.
std::string fillMask(const std::string& bsq, const Metadata& meta);

/// A sidecar record as rastdump writes it for a geographic grid over 10.5 W to 6.5 W,
/// 47.25 N to 50.25 N; every other code 0.
Metadata sampleMeta(const std::string& gridName, int width, int height, int band, int dimOrder,
                    int dataType);

/// The sidecar's checksum line for `lines` (the sidecar's text before it) and the raw file's
/// `bytes`, from one XXH3 call over both, as the library computes it: "xxh3=" and 16
/// lowercase hexadecimal digits.
std::string checksumLine(const std::string& lines, const std::string& bytes);

/// Writes `bytes` as the raw file `raw` and `meta` as its sidecar raw + ".met".
void writeRawAndSidecar(const std::string& raw, Metadata meta, const std::string& bytes);

} // namespace kit

#pragma once

#include <cstddef>
#include <string>

struct XXH3_state_s;

/// The sidecar key of the checksum line.
extern const char* const CHECKSUM_KEY;
/// The checksum line's value while the raster is still on its way through a pipe: the sidecar
/// goes first there, and its writer confirms the raster with the checksum before it closes the
/// pipe. A reader that finds it still pending at the raster's end refuses the raster.
extern const char* const PENDING_CHECKSUM;

/// The checksum that ties a raw file to its sidecar, carried on the sidecar's optional last
/// line (key "xxh3"): XXH3 (64 bits) of the sidecar's text without that line, followed by the
/// raw file's bytes. A sidecar beside another raster, or either file changed or cut short, no
/// longer matches it.
class PairChecksum {
public:
    /// Starts from the sidecar's text without its checksum line.
    explicit PairChecksum(const std::string& sidecarLines);
    ~PairChecksum();
    PairChecksum(const PairChecksum&) = delete;
    PairChecksum& operator=(const PairChecksum&) = delete;

    /// Adds the next `bytes` bytes of the raw file.
    void add(const void* data, size_t bytes);
    /// The checksum so far, as the sidecar writes it: 16 lowercase hexadecimal digits.
    std::string hex() const;

private:
    XXH3_state_s* state_;
};

/// `text` without the line the reader takes the checksum from (the first xxh3 line).
std::string withoutChecksumLine(const std::string& text);

/// Why a line of the sidecar's text `text` that stands for the checksum checks nothing, or "" when
/// none does: a key spelt in another case (the reader would not take it for the checksum's) or
/// an empty value (which reads as no checksum).
std::string checksumLineProblem(const std::string& text);

/// True for a checksum as the sidecar writes it: 16 hexadecimal digits (read in either case).
bool isChecksum(const std::string& value);

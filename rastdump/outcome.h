#pragma once

#include "result_codes.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

/// A result code and, when it is not RD_OK, why: one line about `subject` (the GeoTIFF when
/// empty), as rastdump prints it on standard error.
struct Outcome {
    int code = RD_OK;
    std::string reason;
    std::string subject;
    /// For a conversion whose outputs are in place: why they may not survive a power loss (the
    /// sync that --fsync asks for after moving them failed); "" when nothing is amiss.
    std::string unsynced;

    bool failed() const { return code != RD_OK; }
};

inline Outcome refuse(int code, std::string reason, std::string subject = "")
{
    return Outcome{code, std::move(reason), std::move(subject), ""};
}

/// The output `path` could not be written: the system's reason from errno where there is one.
inline Outcome unwritable(const std::string& path)
{
    return refuse(RD_WRITE_FAILED, errno ? std::strerror(errno) : "cannot be written whole", path);
}

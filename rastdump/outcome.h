#pragma once

#include "rastdump.h"

#include <string>
#include <utility>

/// A result code and, when it is not RD_OK, why: one line about `subject` (the GeoTIFF when
/// empty), as rastdump prints it on standard error.
struct Outcome {
    int code = RD_OK;
    std::string reason;
    std::string subject;

    bool failed() const { return code != RD_OK; }
};

inline Outcome refuse(int code, std::string reason, std::string subject = "")
{
    return Outcome{code, std::move(reason), std::move(subject)};
}

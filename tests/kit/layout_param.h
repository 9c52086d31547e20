#pragma once

// The catalogue of raster layouts as GoogleTest parameters: one test per layout, named after
// it, so that CTest spreads the layouts over its jobs and a failure names its layout.
#include "layouts.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace kit {

/// A layout's name as a test name, which GoogleTest allows only letters, digits and '_' in:
/// "u8 rgb strips, south up" becomes u8_rgb_strips_south_up.
inline std::string layoutTestName(const testing::TestParamInfo<RasterLayout>& info)
{
    std::string name;
    bool gap = false;
    for (char c : info.param.name) {
        // ASCII by hand: the test names must not depend on the locale a test run sets.
        const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        if (!alnum) {
            gap = true;
            continue;
        }
        if (gap && !name.empty())
            name += '_';
        name += c;
        gap = false;
    }
    return name;
}

/// GoogleTest prints a layout, in the test list and beside a failure, by its name.
inline void PrintTo(const RasterLayout& layout, std::ostream* os)
{
    *os << layout.name;
}

} // namespace kit

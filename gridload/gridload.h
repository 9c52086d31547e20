#pragma once

#include <string>
#include <vector>

/// One whole run of gridload on an argument vector whose first element is the invocation
/// name; prints its messages on standard output and returns the exit status (0 or -1).
int gridloadMain(const std::vector<std::string>& args);

/// Writes the raw raster `binname`, described by the sidecar binname + ".met", as one
/// HDF-EOS grid into `hdfname`; 0 when the field was written, -1 otherwise.
int gridload(const std::string& binname, const std::string& hdfname);

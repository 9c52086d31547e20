#pragma once

#include "tiff_handles.h"

#include <cstdarg>
#include <string>

/// libtiff's warnings and errors about the one handle opened through it. They go on to
/// libtiff's own handlers as lines of the program about the file, except the warnings raised
/// while pixel data are decoded: a codec that only warns (libjpeg at a cut strip) has filled
/// the rest with made-up pixels, so those are kept as damage.
class TiffMessages {
public:
    enum Mode { Report, Quiet };   ///< Quiet drops every message (a second look at a file)

    explicit TiffMessages(std::string filename, Mode mode = Report);
    // libtiff holds a pointer to this object for the handle's lifetime.
    TiffMessages(const TiffMessages&) = delete;
    TiffMessages& operator=(const TiffMessages&) = delete;

    /// Opens the file for reading, GeoTIFF's and GDAL's tags known; the handle must not outlive
    /// this object.
    TiffPtr open();
    /// Brackets the decoding of pixel data: warnings in between are damage.
    void watchDecoding(bool on) { decoding_ = on; }
    /// Where and how the pixel data were first found damaged; "" when they were not.
    const std::string& damage() const { return damage_; }

private:
    static int onWarning(TIFF* tif, void* self, const char* module, const char* fmt, va_list ap);
    static int onError(TIFF* tif, void* self, const char* module, const char* fmt, va_list ap);
    /// The module as libtiff's handlers print it, preceded by the program and the file.
    std::string origin(const char* module) const;

    std::string filename_;
    Mode mode_;
    bool decoding_ = false;
    std::string damage_;
};

/// Makes libtiff print each of its messages as one whole line, as the program's own lines are,
/// so that the lines of runs sharing a log do not interleave; its warnings only with `warnings`.
void useWholeLinesForTiffMessages(bool warnings = true);

#include "tiff_messages.h"

#include "fd_io.h"

#include <cstdio>
#include <unistd.h>
#include <utility>

namespace {

std::string format(const char* fmt, va_list ap)
{
    va_list copy;
    va_copy(copy, ap);
    const int n = std::vsnprintf(nullptr, 0, fmt, copy);
    va_end(copy);
    if (n <= 0)
        return "";
    std::string text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(text.data(), text.size(), fmt, ap);
    text.resize(static_cast<size_t>(n));
    return text;
}

// The block libtiff was decoding, by its number in the file's own organisation.
std::string block(TIFF* tif)
{
    return TIFFIsTiled(tif) ? "tile " + std::to_string(TIFFCurrentTile(tif))
                            : "strip " + std::to_string(TIFFCurrentStrip(tif));
}

} // namespace

TiffMessages::TiffMessages(std::string filename, Mode mode) : filename_(std::move(filename)), mode_(mode) {}

TiffPtr TiffMessages::open()
{
    registerGdalTags();
    XTIFFInitialize();
    std::unique_ptr<TIFFOpenOptions, void (*)(TIFFOpenOptions*)> options(TIFFOpenOptionsAlloc(),
                                                                         TIFFOpenOptionsFree);
    if (!options)
        return TiffPtr();
    TIFFOpenOptionsSetWarningHandlerExtR(options.get(), onWarning, this);
    TIFFOpenOptionsSetErrorHandlerExtR(options.get(), onError, this);
    // Read, not mapped: a mapped file counts in the process's memory page by page as it is
    // decoded, and reading strips straight into the block costs no more than copying them
    // out of the mapping.
    return TiffPtr(TIFFOpenExt(filename_.c_str(), "rm", options.get()));
}

std::string TiffMessages::origin(const char* module) const
{
    // libtiff names the file itself as the module of some messages (at opening).
    const bool named = module && *module && filename_ != module;
    return "rastdump: " + filename_ + (named ? ": " + std::string(module) : "");
}

int TiffMessages::onWarning(TIFF* tif, void* self, const char* module, const char* fmt, va_list ap)
{
    auto* m = static_cast<TiffMessages*>(self);
    if (m->mode_ == Quiet)
        return 1;
    if (m->decoding_) {
        if (m->damage_.empty())
            m->damage_ = block(tif) + " cannot be decoded whole (" + (module ? std::string(module) + ": " : "") +
                         format(fmt, ap) + ")";
        return 1;
    }
    TIFFWarning(m->origin(module).c_str(), "%s", format(fmt, ap).c_str());
    return 1;
}

int TiffMessages::onError(TIFF*, void* self, const char* module, const char* fmt, va_list ap)
{
    auto* m = static_cast<TiffMessages*>(self);
    if (m->mode_ == Report)
        TIFFError(m->origin(module).c_str(), "%s", format(fmt, ap).c_str());
    return 1;
}

namespace {

// libtiff's own form ("module: message." and "module: Warning, message."), in one write.
void printLine(const char* module, const char* kind, const char* fmt, va_list ap)
{
    std::string line = module && *module ? std::string(module) + ": " : "";
    writeLine(STDERR_FILENO, line + kind + format(fmt, ap) + ".");
}

void errorLine(const char* module, const char* fmt, va_list ap)
{
    printLine(module, "", fmt, ap);
}

void warningLine(const char* module, const char* fmt, va_list ap)
{
    printLine(module, "Warning, ", fmt, ap);
}

void noLine(const char*, const char*, va_list) {}

} // namespace

void useWholeLinesForTiffMessages(bool warnings)
{
    TIFFSetErrorHandler(errorLine);
    TIFFSetWarningHandler(warnings ? warningLine : noLine);
}

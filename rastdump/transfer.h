#pragma once

#include "block_readers.h"
#include "tiff_layout.h"
#include "outcome.h"

#include <memory>
#include <string>
#include <vector>

class PairChecksum;
class Progress;

/// How the pixels reached the raw file.
enum class CopyPath {
    Decoded,   ///< decoded by libtiff, strip by strip or tile row by tile row
    Stored,    ///< the file's strip bytes read unchanged, since they are the output bytes
};

/// Lets a test forbid the use of stored bytes and learn which path a conversion took; both
/// paths give the same file.
struct CopyControl {
    bool allowStored = true;
    CopyPath used = CopyPath::Decoded;
};

/// The raster's way into the raw file, chosen once from the TIFF's layout and the order asked
/// for (as libtiff's tiffcp picks its copy function) and then run without further choices:
/// the stored strips copied as they lie, or blocks from a BlockReader written as stored or
/// split into band-sequential planes.
class Transfer {
public:
    Transfer() = default;
    // Its reader refers to the layout and strips held here.
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    /// Chooses the way and sets up its buffers.
    Outcome prepare(TIFF* tif, const TiffLayout& l, CopyControl* control);
    /// Writes the whole raster to `fd`, the raw file named `output`. A way that writes the file
    /// from its start to its end (stored strips, blocks that come in order and are not split)
    /// also adds its bytes to `sum` as they go out, and says so by summed(). Every byte
    /// written counts in `progress`.
    Outcome run(int fd, const std::string& output, PairChecksum* sum = nullptr, Progress* progress = nullptr);
    /// True when run() added the whole raster, in the file's order, to its checksum.
    bool summed() const { return summed_; }
    /// Frees the buffers of the way once the raster is out.
    void release() { reader_.reset(); }

private:
    enum class Way { StoredCopy, AsStored, BandSequential };
    TIFF* tif_ = nullptr;
    TiffLayout layout_;
    Way way_ = Way::AsStored;
    StoredStrips stored_;
    std::unique_ptr<BlockReader> reader_;
    bool summed_ = false;
};

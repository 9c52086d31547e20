#include "grid_writer.h"

#include "messages.h"
#include "read_back.h"
#include "utils_common.h"

#include <cstring>

bool GridWriter::open(const std::string& path)
{
    path_ = path;
    file_ = GridFileId(GDopen(S2C(path).c_str(), DFACC_CREATE));
    int32 hdfId = -1, sdId = -1;
    // With fill values on, the first write of a part of the field would first fill all of it.
    return file_.valid() && EHidinfo(file_.get(), &hdfId, &sdId) == 0 &&
           SDsetfillmode(sdId, SD_NOFILL) != FAIL;
}

bool GridWriter::define(const Metadata& meta, const GridLayout& layout)
{
    meta_ = meta;
    layout_ = layout;
    S2C name(meta.gridName);
    grid_ = GridId(GDcreate(file_.get(), name.c_str(), meta.width, meta.height,
                            meta_.bbox.array[0], meta_.bbox.array[1]));
    const char* failed = nullptr;
    if (!grid_.valid())
        failed = "Failed to Create Grid.";
    else if (GDdefproj(grid_.get(), meta.projCode, meta.zoneCode, meta.sphereCode, meta_.projParam) != 0)
        failed = "Failed to Define projection.";
    else if (GDdeforigin(grid_.get(), meta.originCode) != 0)
        failed = "Failed to Define origin code.";
    else if (GDdefpixreg(grid_.get(), meta.pixRegCode) != 0)
        failed = "Failed to Define pixel registration.";
    else if (GDdefcomp(grid_.get(), HDFE_COMP_NONE, nullptr) != 0)
        failed = "Failed to Define compress mode.";
    else if (GDdeftile(grid_.get(), HDFE_NOTILE, 0, nullptr) != 0)
        failed = "Failed to Define tile.";
    else if (meta.band >= 2 && GDdefdim(grid_.get(), BAND_DIM, meta.band) != 0)
        failed = "Failed to Define Band dimension.";
    else if (GDdeffield(grid_.get(), name.c_str(), layout.dimList, meta.dataType,
                        HDFE_NOMERGE) != 0)
        failed = "Failed to Define data field.";
    if (failed)
        say(failed);
    return failed == nullptr;
}

bool GridWriter::write(RawFile& raw, const SlabPlan& plan, void* buffer)
{
    S2C name(meta_.gridName);
    const int sampleSize = meta_.byteSize();
    for (std::int64_t i = 0; i < plan.count; ++i) {
        Slab slab = slabAt(plan, i);
        if (!raw.read(buffer, slab.bytes, slab.offset) ||
            GDwritefield(grid_.get(), name.c_str(), slab.start, nullptr, slab.edge, buffer) != 0) {
            say("Failed to Writing data field " + meta_.gridName);
            return false;
        }
        // Kept to check the closed file against: the last sample of the last slab is the
        // field's last.
        std::memcpy(lastSample_, static_cast<const char*>(buffer) + slab.bytes - sampleSize,
                    size_t(sampleSize));
    }
    return true;
}

bool GridWriter::finish()
{
    // The library writes its last structures while detaching and closing; a file that did
    // not close cleanly, or does not read back, is not complete.
    const bool detached = grid_.release();
    const bool closed = file_.release();
    return detached && closed &&
           readsBack(path_, meta_.gridName, layout_.rank, layout_.edge, meta_.dataType, lastSample_,
                     meta_.byteSize());
}

// SDgetdatainfo is declared only for programs that ask for it.
#define DATAINFO_MASTER
#include "field_run.h"

#include "fd_io.h"
#include "file_order.h"
#include "hdf_ids.h"

#include <limits>

bool FieldRun::find(std::int32_t file, const std::string& field, std::int32_t dataType, int sampleSize,
                    std::int64_t bytes)
{
    int32 hdfId = -1, sdId = -1;
    if (EHidinfo(file, &hdfId, &sdId) != 0 || !libraryWritesInFileOrder(dataType, sampleSize))
        return false;
    // The data set's id is only its index in the file; ending access to it would end the
    // library's own access to the field's data, which the grid still holds.
    const int32 sds = SDselect(sdId, SDnametoindex(sdId, field.c_str()));
    int32 offset = 0, length = 0;
    // HDF4 addresses the file with 32-bit offsets: a run that ends beyond them is left to the
    // library, which fails on it as it always has.
    if (sds == FAIL || SDgetdatainfo(sds, nullptr, 0, 1, &offset, &length) != 1 || offset <= 0 ||
        length != bytes || std::int64_t(offset) + length > std::numeric_limits<int32>::max())
        return false;
    offset_ = offset;
    bytes_ = bytes;
    sampleSize_ = sampleSize;
    return true;
}

void FieldRun::order(void* data, std::int64_t bytes) const
{
    toFileOrder(data, static_cast<size_t>(bytes), sampleSize_);
}

bool FieldRun::put(int fd, const void* data, std::int64_t bytes, std::int64_t at)
{
    if (!found() || at < 0 || bytes < 0 || at + bytes > bytes_)
        return false;
    if (!pwriteAll(fd, static_cast<const uint8_t*>(data), static_cast<uint64_t>(bytes),
                   static_cast<uint64_t>(offset_ + at)))
        return false;
    written_ += bytes;
    return true;
}

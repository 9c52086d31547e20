// SDgetdatainfo is declared only for programs that ask for it.
#define DATAINFO_MASTER
#include "read_back.h"

#include "hdf_elements.h"
#include "hdf_ids.h"
#include "utils_common.h"

#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

namespace {

// The field's bytes as the file places them are its own: HDF4 lists no other element there.
// A tiled field's are those of each tile, compressed or not.
bool standsAlone(const std::string& path, int32 field, std::int64_t bytes, int rank, const std::int32_t* edge,
                 const std::int32_t* tileEdge)
{
    std::vector<StoredRun> runs;
    if (!tileEdge) {
        int32 offset = 0, length = 0;
        if (SDgetdatainfo(field, nullptr, 0, 1, &offset, &length) != 1 || length != bytes)
            return false;
        runs.push_back({offset, length});
    } else {
        int32 tiles[3] = {1, 1, 1};
        for (int d = 0; d < rank; ++d)
            tiles[d] = edge[d] / tileEdge[d];
        int32 at[3] = {0, 0, 0};
        for (at[0] = 0; at[0] < tiles[0]; ++at[0])
            for (at[1] = 0; at[1] < tiles[1]; ++at[1])
                for (at[2] = 0; at[2] < tiles[2]; ++at[2]) {
                    // A tile never written has no data block.
                    int32 offset = 0, length = 0;
                    if (SDgetdatainfo(field, at, 0, 1, &offset, &length) != 1 || length <= 0)
                        return false;
                    runs.push_back({offset, length});
                }
    }
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool alone = fieldRunsProblem(fd, runs).empty();
    ::close(fd);
    return alone;
}

} // namespace

// The plain HDF4 interface is used because HDF-EOS2 itself crashes on a file whose
// structural metadata is missing.
bool readsBack(const std::string& path, const std::string& fieldName, int rank,
               const std::int32_t* edge, int dataType, const char* lastSample, int sampleSize,
               const std::int32_t* tileEdge)
{
    SdFileId sd(SDstart(S2C(path).c_str(), DFACC_READ));
    if (!sd.valid())
        return false;

    char attrName[H4_MAX_NC_NAME] = "";
    int32 attrType = 0, attrCount = 0;
    const int32 attr = SDfindattr(sd.get(), "StructMetadata.0");
    if (attr == -1 || SDattrinfo(sd.get(), attr, attrName, &attrType, &attrCount) != 0 || attrCount <= 0)
        return false;
    std::vector<char> structure(static_cast<size_t>(attrCount) * DFKNTsize(attrType));
    if (SDreadattr(sd.get(), attr, structure.data()) != 0)
        return false;

    const int32 index = SDnametoindex(sd.get(), fieldName.c_str());
    if (index == -1)
        return false;
    SdDataSetId field(SDselect(sd.get(), index));
    int32 gotRank = 0, dims[H4_MAX_VAR_DIMS] = {0}, gotType = 0, nattrs = 0;
    char name[H4_MAX_NC_NAME] = "";
    if (!field.valid() || SDgetinfo(field.get(), name, &gotRank, dims, &gotType, &nattrs) != 0 ||
        gotRank != rank || gotType != dataType || !std::equal(edge, edge + rank, dims))
        return false;

    int32 start[3], count[3] = {1, 1, 1};
    std::int64_t bytes = sampleSize;
    for (int i = 0; i < rank; ++i) {
        start[i] = edge[i] - 1;
        bytes *= edge[i];
    }
    char sample[16];
    return SDreaddata(field.get(), start, nullptr, count, sample) == 0 &&
           std::memcmp(sample, lastSample, static_cast<size_t>(sampleSize)) == 0 &&
           standsAlone(path, field.get(), bytes, rank, edge, tileEdge);
}

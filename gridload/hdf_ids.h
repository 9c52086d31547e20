#pragma once

#include <mfhdf.h>
// HdfEosDef.h relies on the HDF4 declarations above.
#include <HdfEosDef.h>

#include "grid_codes.h"

#include <utility>

/// An HDF4 or HDF-EOS2 id (-1 when none) released exactly once by `Release`; release()
/// reports the library's answer where it matters, the destructor is the safety net.
template <intn (*Release)(int32)>
class HdfId {
public:
    HdfId() = default;
    explicit HdfId(int32 id) : id_(id) {}
    ~HdfId() { release(); }
    HdfId(const HdfId&) = delete;
    HdfId& operator=(const HdfId&) = delete;
    HdfId& operator=(HdfId&& other) noexcept
    {
        if (this != &other) {
            release();
            id_ = std::exchange(other.id_, -1);
        }
        return *this;
    }

    bool valid() const { return id_ != -1; }
    int32 get() const { return id_; }
    /// False when the library reported a failure.
    bool release()
    {
        if (id_ == -1)
            return true;
        const intn rc = Release(std::exchange(id_, -1));
        return rc == 0;
    }

private:
    int32 id_ = -1;
};

using GridFileId = HdfId<GDclose>;
using GridId = HdfId<GDdetach>;
using SdFileId = HdfId<SDend>;
using SdDataSetId = HdfId<SDendaccess>;

// The codes named in grid_codes.h are the libraries' own.
static_assert(numtype::UCHAR8 == DFNT_UCHAR8 && numtype::CHAR8 == DFNT_CHAR8 &&
              numtype::FLOAT32 == DFNT_FLOAT32 && numtype::FLOAT64 == DFNT_FLOAT64 &&
              numtype::FLOAT128 == DFNT_FLOAT128 && numtype::INT8 == DFNT_INT8 &&
              numtype::UINT8 == DFNT_UINT8 && numtype::INT16 == DFNT_INT16 &&
              numtype::UINT16 == DFNT_UINT16 && numtype::INT32 == DFNT_INT32 &&
              numtype::UINT32 == DFNT_UINT32 && numtype::INT64 == DFNT_INT64 &&
              numtype::UINT64 == DFNT_UINT64 && numtype::INT128 == DFNT_INT128 &&
              numtype::UINT128 == DFNT_UINT128 && numtype::CHAR16 == DFNT_CHAR16 &&
              numtype::UCHAR16 == DFNT_UCHAR16,
              "HDF number types differ from mfhdf.h");
static_assert(gctp::GEO == GCTP_GEO && gctp::UTM == GCTP_UTM && gctp::ALBERS == GCTP_ALBERS &&
              gctp::PS == GCTP_PS,
              "GCTP projection codes differ from HdfEosDef.h");

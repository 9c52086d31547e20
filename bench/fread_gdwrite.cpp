// The smallest program that does gridload's work: one fread of the whole raw raster and one
// GDwritefield of it into a new grid, without any checking. The benchmark's lower bound for
// what the HDF-EOS2 library itself costs.
#include "field_shape.h"
#include "metadata.h"
#include "grid_codes.h"
#include "utils_hdf.h"

#include <mfhdf.h>
// HdfEosDef.h relies on the HDF4 declarations above.
#include <HdfEosDef.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char* argv[])
{
    if (argc != 3) {
        std::fprintf(stderr, "Usage: %s raw_file hdf_file\n", argv[0]);
        return 2;
    }
    Metadata meta(argv[1]);
    if (meta.gridName.empty())
        return 1;
    const size_t size = size_t(meta.byteSize()) * meta.band * meta.height * meta.width;
    BBox& box = meta.bbox.values;
    if (meta.projCode == gctp::GEO)
        for (double* v : {&box.left, &box.up, &box.right, &box.bottom})
            *v = HDFEOSUtils::PackDegree(*v);

    void* buffer = std::malloc(size);
    FILE* raw = std::fopen(argv[1], "rb");
    if (!buffer || !raw || std::fread(buffer, 1, size, raw) != size)
        return 1;
    std::fclose(raw);

    char* name = &meta.gridName[0];
    int32 file = GDopen(argv[2], DFACC_CREATE);
    int32 grid = GDcreate(file, name, meta.width, meta.height, meta.bbox.upperLeft().data(),
                          meta.bbox.lowerRight().data());
    GDdefproj(grid, meta.projCode, meta.zoneCode, meta.sphereCode, meta.projParam);
    GDdeforigin(grid, meta.originCode);
    GDdefpixreg(grid, meta.pixRegCode);
    const FieldShape shape = fieldShapeOf(meta);
    if (meta.band > 1)
        GDdefdim(grid, BAND_DIM, meta.band);
    GDdeffield(grid, name, shape.dimList, meta.dataType, HDFE_NOMERGE);
    const intn rc = GDwritefield(grid, name, nullptr, nullptr, const_cast<int32*>(shape.edge), buffer);
    GDdetach(grid);
    GDclose(file);
    std::free(buffer);
    return rc == 0 ? 0 : 1;
}

// The field written past the library, in the file's byte order where the library placed it,
// against the library's own write of the same data.
#include "field_shape.h"
#include "file_order.h"
#include "files.h"
#include "grid_codes.h"
#include "grid_writer.h"
#include "raw_file.h"
#include "read_back.h"
#include "rasters.h"
#include "slab_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fcntl.h>
#include <functional>
#include <limits>
#include <unistd.h>
#include <vector>

using kit::ScopedTempDir;

namespace {

struct Written {
    std::string file;
    std::int64_t directBytes = -1;
    std::int64_t firstSlabBytes = 0;
    std::int64_t slabs = 0;
};

// Writes the grid of `m` from dir/in.raw into dir/out.hdf with GridWriter, in slabs of at most
// `slabBytes` bytes, the field as `how` says.
Written writeGrid(const ScopedTempDir& dir, const Metadata& m, std::int64_t slabBytes, FieldWrite how)
{
    Written w;
    const FieldShape shape = fieldShapeOf(m);
    const SlabPlan plan = planSlabs(shape, m.byteSize(), slabBytes);
    w.slabs = plan.count;
    w.firstSlabBytes = slabAt(plan, 0).bytes;
    RawFile raw;
    EXPECT_TRUE(raw.open(dir.file("in.raw")));
    std::vector<char> buffer(static_cast<size_t>(plan.bufferBytes));
    const int dirFd = ::open(dir.path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    {
        GridWriter grid;
        EXPECT_TRUE(grid.open(dir.file("out.hdf"), dirFd));
        const GridOutcome defined = grid.define(m, shape);
        EXPECT_FALSE(defined.failed()) << defined.message;
        const GridOutcome wrote = grid.write(raw, plan, buffer.data(), "in.raw", how);
        EXPECT_FALSE(wrote.failed()) << wrote.message;
        w.directBytes = grid.directBytes();
        EXPECT_TRUE(grid.finish());
    }
    ::close(dirFd);
    w.file = kit::readFile(dir.file("out.hdf"));
    return w;
}

} // namespace

// Every number type, every band order and slabs cut in whole rows, within a row and down to
// one sample, slabs written while the next is read or before it: the slabs after the first
// go past the library, and the file is byte for byte the one the library writes from one
// GDwritefield of the whole field. Random bytes make every kind of floating-point value,
// signalling NaNs among them.
TEST(FieldWrite, DirectSlabsGiveTheLibrarysFile)
{
    const int types[] = {numtype::UCHAR8, numtype::CHAR8, numtype::INT8,  numtype::UINT8,   numtype::INT16,
                         numtype::UINT16, numtype::INT32, numtype::UINT32, numtype::FLOAT32, numtype::FLOAT64};
    const struct {
        const char* label;
        int band, dimOrder;
        bool fillValue;
    } orders[] = {
        {"one band (YDim,XDim)", 1, 0, false},
        {"BSQ (Band,YDim,XDim)", 3, 0, true},
        {"BIL (YDim,Band,XDim)", 3, 1, false},
        {"BIP (YDim,XDim,Band)", 3, 2, true},
    };
    const int width = 7, height = 10;
    const struct {
        const char* label;
        int rows, samples;   // a slab's size: rows (of a band in BSQ, of all bands otherwise) and samples
    } cuts[] = {
        {"three rows and a sample: whole rows, the last slab short", 3, 1},
        {"five samples: rows cut within", 0, 5},
        {"one sample", 0, 1},
    };
    const struct {
        const char* label;
        FieldWrite how;
    } ways[] = {
        {"slabs written by a second thread while the next is read, or on the spot", FieldWrite::Direct},
        {"each slab written before the next is read", FieldWrite::DirectInSequence},
    };
    std::uint32_t seed = 1;
    for (int type : types)
        for (const auto& o : orders) {
            Metadata m = kit::sampleMeta("field", width, height, o.band, o.dimOrder, type);
            m.hasFillValue = o.fillValue;
            m.fillValue = 7;
            const std::string raster = kit::patternBytes(size_t(width) * height * o.band * m.byteSize(), seed++);
            ScopedTempDir library;
            kit::writeRawAndSidecar(library.file("in.raw"), m, raster);
            const Written reference =
                writeGrid(library, m, std::numeric_limits<std::int64_t>::max(), FieldWrite::ThroughLibrary);
            ASSERT_EQ(reference.slabs, 1);
            ASSERT_EQ(reference.directBytes, 0);
            for (const auto& c : cuts)
                for (const auto& way : ways) {
                    SCOPED_TRACE("dataType " + std::to_string(type) + ", " + o.label + ", " + c.label + ", " +
                                 way.label);
                    const int rowSamples = o.dimOrder == 0 ? width : width * o.band;
                    ScopedTempDir direct;
                    kit::writeRawAndSidecar(direct.file("in.raw"), m, raster);
                    const Written w =
                        writeGrid(direct, m, std::int64_t(c.rows * rowSamples + c.samples) * m.byteSize(), way.how);
                    EXPECT_GT(w.slabs, 3);
                    EXPECT_EQ(w.directBytes, std::int64_t(raster.size()) - w.firstSlabBytes)
                        << "slabs after the first not written past the library";
                    EXPECT_TRUE(w.file == reference.file) << "the file differs from the library's own write";
                }
        }
}

// What the library makes of a sample is checked, not assumed: the types a grid holds are
// stored big-endian, as toFileOrder() puts them; the little-endian and native types are stored
// otherwise, and a size that is not the type's is refused.
TEST(FieldWrite, LibraryByteOrderIsProvenPerNumberType)
{
    static const struct {
        const char* label;
        int32 type;
        int size;
        bool inFileOrder;
    } cases[] = {
        {"uchar8", DFNT_UCHAR8, 1, true},   {"char8", DFNT_CHAR8, 1, true},
        {"int8", DFNT_INT8, 1, true},       {"uint8", DFNT_UINT8, 1, true},
        {"int16", DFNT_INT16, 2, true},     {"uint16", DFNT_UINT16, 2, true},
        {"int32", DFNT_INT32, 4, true},     {"uint32", DFNT_UINT32, 4, true},
        {"float32", DFNT_FLOAT32, 4, true}, {"float64", DFNT_FLOAT64, 8, true},
        {"little-endian int16", DFNT_LINT16, 2, false},
        {"little-endian float64", DFNT_LFLOAT64, 8, false},
        {"native int32", DFNT_NINT32, 4, false},
        {"native float32", DFNT_NFLOAT32, 4, false},
        {"int16 taken for 4 bytes", DFNT_INT16, 4, false},
        {"float64 taken for 4 bytes", DFNT_FLOAT64, 4, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(libraryWritesInFileOrder(c.type, c.size), c.inFileOrder) << c.label;
}

// The bulk reversal against one sample at a time, over lengths that end inside and after the
// 16-byte blocks and a tail shorter than a sample, which is left alone.
TEST(FieldWrite, FileOrderReversesEverySample)
{
    for (int size : {1, 2, 4, 8})
        for (size_t bytes : {size_t(0), size_t(8), size_t(16), size_t(40), size_t(1029)}) {
            SCOPED_TRACE("samples of " + std::to_string(size) + " bytes, " + std::to_string(bytes) + " bytes");
            std::string data = kit::patternBytes(bytes, 9);
            std::string expected = data;
            // Big-endian machines store samples in the file's order already.
            const size_t whole =
                __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? bytes / size_t(size) * size_t(size) : 0;
            for (size_t i = 0; i < whole; i += size_t(size))
                std::reverse(expected.begin() + long(i), expected.begin() + long(i) + size);
            toFileOrder(&data[0], bytes, size);
            EXPECT_TRUE(data == expected);
        }
}

namespace {

// One data descriptor of an HDF4 file's first block of them (which starts at byte 4 with its
// count and the offset of the next block, big-endian), and where it lies in the file.
struct Descriptor {
    size_t at;
    unsigned tag, ref;
    std::int64_t offset, length;
};

std::uint32_t readBig(const std::string& f, size_t at, int bytes)
{
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | static_cast<unsigned char>(f[at + i]);
    return v;
}

void writeBig(std::string& f, size_t at, std::uint32_t v, int bytes)
{
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        f[at + i] = static_cast<char>(v & 0xff);
}

std::vector<Descriptor> firstBlock(const std::string& f)
{
    std::vector<Descriptor> all;
    const unsigned count = readBig(f, 4, 2);
    for (unsigned i = 0; i < count; ++i) {
        const size_t at = 10 + 12 * size_t(i);
        all.push_back({at, readBig(f, at, 2), readBig(f, at + 2, 2), std::int32_t(readBig(f, at + 4, 4)),
                       std::int32_t(readBig(f, at + 8, 4))});
    }
    return all;
}

} // namespace

// Past 2 GiB HDF4 wrote its last records over the field and the library read the file without
// complaint. Such a file is imitated here in a small one: another element's bytes moved into
// the field (and its descriptor after them), a block of descriptors there, the field listed
// twice, an element past the file's end. Only the file whose field is its own reads back.
TEST(FieldWrite, ReadBackRefusesAFieldThatIsNotItsOwn)
{
    const int width = 64, height = 32;
    const Metadata m = kit::sampleMeta("alone", width, height, 1, 0, numtype::UINT8);
    const std::string raster = kit::patternBytes(size_t(width) * height, 5);
    ScopedTempDir dir;
    kit::writeRawAndSidecar(dir.file("in.raw"), m, raster);
    const std::string file = writeGrid(dir, m, std::numeric_limits<std::int64_t>::max(), FieldWrite::Direct).file;
    const std::vector<Descriptor> all = firstBlock(file);
    auto find = [&](unsigned tag) {
        return std::find_if(all.rbegin(), all.rend(), [tag](const Descriptor& d) { return d.tag == tag; });
    };
    const auto field = find(702);   // the field's scientific data
    const auto vgroup = find(1965);
    const auto unused = std::find_if(all.begin(), all.end(), [](const Descriptor& d) { return d.tag == 1; });
    ASSERT_TRUE(field != all.rend() && vgroup != all.rend() && unused != all.end());
    ASSERT_EQ(field->length, width * height);
    const std::int64_t inField = field->offset + 100;
    ASSERT_LT(vgroup->length, field->length - 200);

    const struct {
        const char* label;
        bool readsBack;
        std::function<void(std::string&)> change;
    } cases[] = {
        {"as written", true, [](std::string&) {}},
        {"a vgroup's bytes written into the field, its descriptor following them", false,
         [&](std::string& f) {
             f.replace(size_t(inField), size_t(vgroup->length), f.substr(size_t(vgroup->offset), size_t(vgroup->length)));
             writeBig(f, vgroup->at + 4, std::uint32_t(inField), 4);
         }},
        {"a second block of descriptors inside the field, of one unused descriptor", false,
         [&](std::string& f) {
             std::string block(18, '\0');
             writeBig(block, 0, 1, 2);   // one descriptor, no next block
             writeBig(block, 6, 1, 2);   // unused: tag 1, ref 0, offset and length -1
             writeBig(block, 10, 0xffffffff, 4);
             writeBig(block, 14, 0xffffffff, 4);
             f.replace(size_t(inField), block.size(), block);
             writeBig(f, 6, std::uint32_t(inField), 4);
         }},
        {"the field's bytes listed again under a tag the library ignores", false,
         [&](std::string& f) {
             writeBig(f, unused->at, 999, 2);
             writeBig(f, unused->at + 4, std::uint32_t(field->offset), 4);
             writeBig(f, unused->at + 8, std::uint32_t(field->length), 4);
         }},
        {"an element going past the file's end", false,
         [&](std::string& f) {
             writeBig(f, unused->at, 999, 2);
             writeBig(f, unused->at + 4, std::uint32_t(f.size() - 10), 4);
             writeBig(f, unused->at + 8, 100, 4);
         }},
    };
    const std::int32_t edge[2] = {height, width};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::string changed = file;
        c.change(changed);
        kit::writeFile(dir.file("changed.hdf"), changed);
        EXPECT_EQ(readsBack(dir.file("changed.hdf"), "alone", 2, edge, numtype::UINT8, &raster.back(), 1), c.readsBack);
    }
}

// Reading a .met sidecar (the name=value reader and the grid record built on it) from
// arbitrary text. Beyond not crashing: what was read, written back and read again is the
// same record, every real the same double, written as one line per key in the table's order.

#include "fuzz_support.h"

#include "metadata.h"
#include "utils_common.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace fuzzsupport;
    const kit::ScopedTempDir& dir = scratch();
    const std::string text(reinterpret_cast<const char*>(data), size);
    writeBytes(dir.file("a.met"), data, size);

    CFGReader cfg(dir.file("a.met"));
    size_t lines = 1;
    for (char c : text)
        lines += c == '\n';
    FUZZ_CHECK(static_cast<size_t>(cfg.size()) <= lines, "at most one pair per line");
    for (int i = 0; i < cfg.size(); ++i) {
        const KVP& kvp = cfg[i];
        FUZZ_CHECK(kvp.valid, "only valid pairs are kept");
        FUZZ_CHECK(kvp.name.find_first_of("=\n") == std::string::npos &&
                       kvp.value.find_first_of("=\n") == std::string::npos,
                   "a pair is one line with one equals sign");
        FUZZ_CHECK(kvp.name == SU::StrTrim(kvp.name) && kvp.value == SU::StrTrim(kvp.value),
                   "names and values are trimmed");
        // The first pair of a name wins.
        std::string first;
        for (int j = 0; j <= i; ++j)
            if (cfg[j].name == kvp.name) {
                first = cfg[j].value;
                break;
            }
        FUZZ_CHECK(cfg.getValue(kvp.name) == first, "lookup finds the first pair of a name");
    }

    const Metadata read(dir.file("a"));
    FUZZ_CHECK(read.gridName == cfg.getValue("gridName"), "grid name as the reader has it");
    Metadata written = read;
    FUZZ_CHECK(written.write(dir.file("b.met")), "sidecar written");
    const std::vector<std::string> keys = sidecarLines(read);
    CFGReader rewritten(dir.file("b.met"));
    bool inOrder = rewritten.size() == static_cast<int>(keys.size());
    for (int i = 0; inOrder && i < rewritten.size(); ++i)
        inOrder = rewritten[i].name == keys[i];
    FUZZ_CHECK(inOrder, "one line per key of the record, in the table's order");
    const Metadata reread(dir.file("b"));
    FUZZ_CHECK(sameRecord(read, reread), "record survives writing and reading");
    return 0;
}

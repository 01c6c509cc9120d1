// Fuzz target over the archive reader: bytes -> Open -> every entry read. An archive whose
// every entry reads (and whose names a writer may store) must write back, and what it
// writes must read back to the same entries with the same compression.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "archive/Archive.h"
#include "archive/Writer.h"

using namespace kelvane::archive;

namespace {

[[noreturn]] void Abort(const char* what, const std::string& msg) {
    std::fprintf(stderr, "FuzzArchive: %s: %s\n", what, msg.c_str());
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const MemorySource source({data, size});
    Archive a;
    std::string why;
    ReadLimits limits;
    limits.maxEntrySize = 16u << 20;
    if (!a.Open(source, why, limits)) {
        if (why.empty()) Abort("open", "refused without a reason");
        return 0;
    }
    std::vector<std::vector<uint8_t>> contents(a.Entries().size());
    size_t total = 0;
    bool all = true;
    for (size_t i = 0; i < contents.size(); ++i) {
        uint32_t stated = 0;
        const bool sized = a.ContentSize(i, stated, why);
        if (!a.Read(i, contents[i], why)) {
            if (why.empty()) Abort("read", "refused without a reason");
            all = false;
            continue;
        }
        if (!sized || stated != contents[i].size()) Abort("read", "the content's size is not the one stated");
        total += contents[i].size();
        if (total > (64u << 20)) return 0;  // entries sharing their data: enough
    }
    if (!all || a.Version() == kVersion103) return 0;
    std::vector<PackItem> items;
    for (const auto& e : a.Entries()) items.push_back({e.Path(), e.compressed, 0});
    PackPlan plan;
    if (!PlanArchive(items, {a.Version(), a.ArchiveFlags(), a.ContentFlags(), 1, 0}, plan, why)) return 0;
    MemorySink sink;
    std::vector<PackedEntry> written;
    const auto give = [&](size_t i, std::vector<uint8_t>& out, std::string&) {
        out = contents[i];
        return true;
    };
    if (!WriteArchive(plan, give, sink, written, why)) Abort("write", why);
    const MemorySource back(sink.bytes);
    if (!VerifyArchive(back, plan, written, why)) Abort("read back", why);
    Archive again;
    if (!again.Open(back, why)) Abort("reopen", why);
    for (size_t i = 0; i < again.Entries().size(); ++i) {
        const Entry& e = again.Entries()[i];
        std::vector<uint8_t> content;
        if (!again.Read(i, content, why)) Abort("reread", why);
        // The same name may sit at another place in the order only when the source's was not
        // the writer's; the entries are matched by path.
        for (size_t k = 0; k < a.Entries().size(); ++k)
            if (NormalName(a.Entries()[k].Path()) == e.Path()) {
                if (contents[k] != content) Abort("reread", "'" + e.Path() + "' came back different");
                if (a.Entries()[k].compressed != e.compressed)
                    Abort("reread", "'" + e.Path() + "' changed compression");
            }
    }
    return 0;
}

#include "optimize/Convert.h"

namespace kelvane {

void ConvertForTarget(NifDocument& doc, OptimizeResult& result, const OptimizeOptions& options) {
    result.Clear();
    const NiFileVersion& v = doc.header.version;
    const NiFileVersion& t = options.targetVersion;
    const bool forward = t.streamVersion == 100 && v.fileVersion == t.fileVersion && v.streamVersion == 83;
    const bool backward = t.streamVersion == 83 && v.fileVersion == t.fileVersion && v.streamVersion == 100;
    if (t.fileVersion != 0x14020007 || (!forward && !backward)) {
        result.versionMismatch = true;
        return;
    }
    // The shape rebuild lands with the conversion passes; until then only the version changes.
    doc.header.version = t;
}

}  // namespace kelvane

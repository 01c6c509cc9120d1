#include "optimize/HeadParts.h"

#include <algorithm>
#include <cctype>

#include "nif/Scene.h"
#include "nif/Shape.h"
#include "nif/Shaders.h"
#include "nif/Skin.h"

namespace kelvane {
namespace {

// Body slots only head parts use. The plain head and hair slots (30, 31) are left out:
// helmets and hoods carry them, and creatures put their whole body in slot 30. The
// circlet slot (142) belongs to circlets, which are worn armour, not head parts.
constexpr uint16_t kHeadPartSlots[] = {130, 131, 141, 143, 150, 230};

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (c == '\\') c = '/';
    }
    return out;
}

std::string ShapeReason(const char* what, const NiShape& shape) {
    return std::string(what) + " on shape '" + shape.name.text + "'";
}

}  // namespace

bool IsFaceGenGeometryPath(std::string_view path) {
    const std::string p = std::string("/").append(Lower(path));
    return p.find("/facegendata/facegeom/") != std::string::npos;
}

HeadPartVerdict DetectHeadPart(const NifDocument& doc, std::string_view path) {
    if (IsFaceGenGeometryPath(path)) return {true, "face-generation geometry folder"};
    for (const NiShape* shape : GetShapes(doc)) {
        if (const auto* lighting = dynamic_cast<const BSLightingShaderProperty*>(GetShaderProperty(doc, shape))) {
            switch (lighting->shaderType) {
                case kShaderFaceTint: return {true, ShapeReason("face tint shader", *shape)};
                case kShaderHairTint: return {true, ShapeReason("hair tint shader", *shape)};
                case kShaderEyeEnvironmentMap: return {true, ShapeReason("eye shader", *shape)};
                default: break;
            }
        }
        if (const auto* skin = doc.GetBlock<BSDismemberSkinInstance>(shape->GetSkinInstanceRef())) {
            for (const BodyPartInfo& part : skin->partitions) {
                if (std::find(std::begin(kHeadPartSlots), std::end(kHeadPartSlots), part.bodyPart) !=
                    std::end(kHeadPartSlots))
                    return {true,
                            ShapeReason(("head part body slot " + std::to_string(part.bodyPart)).c_str(), *shape)};
            }
        }
    }
    return {};
}

}  // namespace kelvane

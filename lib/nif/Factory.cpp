/*
 * Builds the block registry on the first call by running the family registrations in a fixed
 * order, so a type name registered twice keeps the class from the earlier family.
 */
#include "nif/Factory.h"

namespace kelvane {

const NiFactoryRegistry& Factories() {
    static const NiFactoryRegistry registry = [] {
        NiFactoryRegistry r;
        RegisterNodeBlocks(r);
        RegisterGeometryBlocks(r);
        RegisterShapeBlocks(r);
        RegisterSkinBlocks(r);
        RegisterShaderBlocks(r);
        RegisterExtraDataBlocks(r);
        RegisterAnimationBlocks(r);
        RegisterCollisionBlocks(r);
        RegisterParticleBlocks(r);
        return r;
    }();
    return registry;
}

std::shared_ptr<NiFactory> GetFactory(std::string_view typeName) { return Factories().Find(typeName); }

}  // namespace kelvane

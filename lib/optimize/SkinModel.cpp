#include "optimize/SkinModel.h"

namespace kelvane {

// Filled in with the skin clean-up.
bool SkinModel::LoadFromDocument(NifDocument& doc) {
    Clear();
    doc_ = &doc;
    return true;
}
void SkinModel::WriteToDocument(NifDocument&, const std::string&) {}
void SkinModel::Clear() {
    doc_ = nullptr;
    hasBones_ = false;
}

}  // namespace kelvane

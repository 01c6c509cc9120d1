// The skinning of a document as one model: bones, weights, skin transforms and bounds,
// read from the document and written back in a uniform way.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "nif/Document.h"

namespace kelvane {

class SkinModel {
public:
    /// Reads every skinned shape of `doc`. Always answers true.
    bool LoadFromDocument(NifDocument& doc);
    /// Writes every shape back except the one named `skipName`.
    void WriteToDocument(NifDocument& doc, const std::string& skipName = {});
    /// At least one loaded shape has bones.
    bool HasShapesWithBones() const { return hasBones_; }
    void Clear();

private:
    NifDocument* doc_ = nullptr;
    bool hasBones_ = false;
};

}  // namespace kelvane

// Small but complete scenes built from typed blocks, for tests and the bundled samples.
#pragma once

#include <memory>
#include <vector>

#include "nif/Document.h"

namespace kelvane::test {

struct SceneOptions {
    bool staticBox = true;  ///< "Box": NiTriShape, normals, UVs, white vertex colours
    bool strips = true;  ///< "Plane": NiTriStrips with a parallax lighting shader
    bool skinned = true;  ///< "Body": NiTriShape with a dismember skin instance
    int bones = 25;  ///< bones of "Body", each binding one band of its vertices
    int gridSize = 6;  ///< vertices per side of "Body"'s grid
    float boneHeight = 40;  ///< bone b sits at (b, 0, boneHeight), its skin binding there
};

/// An old-edition (stream 83) document: a BSFadeNode root over the shapes and the bones.
std::unique_ptr<NifDocument> MakeOldEditionScene(const SceneOptions& options = {});

/// Saves `doc` and loads the bytes into a fresh document (as a file would travel).
std::unique_ptr<NifDocument> SaveAndReload(NifDocument& doc, std::vector<uint8_t>* bytes = nullptr);

}  // namespace kelvane::test

// The shape interface shared by the legacy geometry blocks and the packed-vertex shapes.
// Every operation has a neutral default so each family overrides only what it holds.
#pragma once

#include <vector>

#include "nif/Nodes.h"

namespace kelvane {

class NiGeometryData;

/// The vertex-removal map of both shape families: entries marked -1 (removed) stay -1,
/// and every other entry becomes the number of removed entries before it. Answers the
/// number removed.
inline int32_t CountRemovedBefore(std::vector<int32_t>& map) {
    int32_t removed = 0;
    for (int32_t& m : map) {
        if (m < 0) {
            ++removed;
        } else {
            m = removed;
        }
    }
    return removed;
}

/// What a shape's Create works out besides the vertices. A caller that sets the bounding
/// sphere or the whole tangent space itself right after creation spares computing them;
/// the shape then holds a zero sphere, or no tangents, until it does.
struct ShapeCreateExtras {
    bool bounds = true;
    bool tangents = true;
};

class NiShape : public NiAVObject {
public:
    NiShape* AsShape() final { return this; }
    virtual NiGeometryData* GetGeomData() const { return nullptr; }
    /// Accepts only a data block of the class the shape uses; anything else is ignored.
    virtual void SetGeomData(NiObject*) {}
    virtual int32_t GetDataRef() const { return -1; }
    virtual void SetDataRef(int32_t) {}
    virtual int32_t GetSkinInstanceRef() const { return -1; }
    virtual void SetSkinInstanceRef(int32_t) {}
    virtual int32_t GetShaderPropertyRef() const { return -1; }
    virtual void SetShaderPropertyRef(int32_t) {}
    virtual int32_t GetAlphaPropertyRef() const { return -1; }
    virtual void SetAlphaPropertyRef(int32_t) {}
    virtual uint32_t GetNumVertices() const { return 0; }
    virtual void SetVertices(bool) {}
    virtual bool HasVertices() const { return false; }
    virtual void SetUVs(bool) {}
    virtual bool HasUVs() const { return false; }
    virtual void SetNormals(bool) {}
    virtual bool HasNormals() const { return false; }
    virtual void SetTangents(bool) {}
    virtual bool HasTangents() const { return false; }
    virtual void SetVertexColors(bool) {}
    virtual bool HasVertexColors() const { return false; }
    virtual void SetSkinned(bool) {}
    virtual bool IsSkinned() const { return false; }
    virtual uint32_t GetNumTriangles() const { return 0; }
    /// Fills `out`; false when the shape holds no triangle list.
    virtual bool GetTriangles(std::vector<Triangle>& out) const {
        out.clear();
        return false;
    }
    virtual void SetTriangles(const std::vector<Triangle>&) {}
    virtual void SetBounds(const BoundingSphere&) {}
    virtual BoundingSphere GetBounds() const { return {}; }
    virtual void UpdateBounds() {}
    /// Builds the shape from positions and triangles; `uvs` and `normals` may be null.
    virtual void Create(const std::vector<Vector3>* /*positions*/, const std::vector<Triangle>* /*triangles*/,
                        const std::vector<Vector2>* /*uvs*/, const std::vector<Vector3>* /*normals*/,
                        ShapeCreateExtras /*extras*/ = {}) {}
};

}  // namespace kelvane

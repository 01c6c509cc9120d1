// The surface and skin properties of a document's shapes (geometry/SurfaceProperties.h),
// measured as the game's tools made them and as our own reader and writer leave them,
// and the judgement a save's check makes with them: the new bytes may break a property
// no more often than the input as read did.
//
// Two views of a shape's vertices: the document's (what the block readers decoded), and
// the bytes' own, where a packed shape's records are taken straight from the file at the
// offsets its vertex descriptor states, not through the block reader. A layout fault the
// reader and the writer share (two byte slots swapped in both) leaves the document's view
// looking right and shows in the bytes' view.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "geometry/SurfaceProperties.h"
#include "nif/Document.h"
#include "nif/Shapes.h"

namespace kelvane {

enum class SkinProperty : uint8_t {
    WeightsSumToOne,  ///< a vertex's four weights add up to one
    BonesInPartition,  ///< each weighted bone of a vertex is one its partition lists
    KnownBodyPart,  ///< each body part id is one the game uses
    kCount,
};
inline constexpr size_t kSkinPropertyCount = static_cast<size_t>(SkinProperty::kCount);
const char* SkinPropertyName(SkinProperty p);

/// Whether the game's skeletons know body part `id` (the biped slots 30..61, the head
/// parts 130, 131, 141..143, 150, 230, and the dismemberment ids of the older games).
bool IsKnownBodyPart(uint16_t id);

/// How a shape's values are stored, which decides what they may be off by.
enum class VectorForm : uint8_t {
    Absent,  ///< no such vectors
    Floats,  ///< full floats (the legacy data)
    Bytes,  ///< one byte per component (packed records; the bitangent's x is a float)
};
enum class WeightForm : uint8_t { Absent, Floats, Halves };

/// Tolerances from the storage: a byte holds a unit component to within one step of
/// 1/127.5 (the game's packer may truncate where ours rounds), so a byte vector's length
/// is off by at most sqrt(3)/127.5 and two of them are square to within twice that; full
/// floats are the tools' own precision. The squareness and the bitangent's line also
/// allow the few degrees by which the game's own frames stray.
SurfaceTolerances TolerancesFor(VectorForm form);
/// The wider tolerances for comparing two forms: what passes in `from` still passes
/// once stored in `to`.
SurfaceTolerances TolerancesBetween(VectorForm from, VectorForm to);
/// Largest | sum of weights - 1 |: four half floats each to half a step (2^-12 below
/// one), full floats to the tools' precision.
double WeightSumTolerance(WeightForm form);

struct ShapeProperties {
    std::string name;
    std::string type;
    uint32_t numVertices = 0;
    VectorForm vectors = VectorForm::Absent;
    WeightForm weights = WeightForm::Absent;
    /// From the bytes' own view (packed records read at the descriptor's offsets).
    bool fromBytes = false;
    /// The bytes' view found the descriptor or the counts other than the block reader
    /// did (the records are then not where the reader took them from).
    bool layoutDisagrees = false;
    /// False when the surface was left unmeasured (MeasureOptions::surfaces).
    bool surfaceMeasured = true;
    SurfaceMeasure surface;
    PropertyCount skin[kSkinPropertyCount];
    /// Body part ids the skin instance lists, sorted, once each.
    std::vector<uint16_t> bodyParts;

    PropertyCount& operator[](SkinProperty p) { return skin[static_cast<size_t>(p)]; }
    const PropertyCount& operator[](SkinProperty p) const { return skin[static_cast<size_t>(p)]; }
};

/// A packed shape's vertex records as flat lists (a list is empty when the records lack
/// the attribute; `weights` and `bones` only for skinned records).
struct RecordLists {
    std::vector<Vector3> positions, normals, tangents, bitangents;
    std::vector<Vector2> uvs;
    std::vector<std::array<float, 4>> weights;
    std::vector<std::array<uint8_t, 4>> bones;
    void Clear();
};

/// The bytes' own view of a Special Edition packed shape's records in `bytes`, the file
/// `doc` was loaded from: each attribute taken at the offset the record's descriptor
/// gives it, the descriptor and counts read from the block's bytes and checked against
/// the block. False when the records are not where and as the block says (or `doc` is not
/// of the Special Edition form).
bool ReadRecordsFromBytes(const NifDocument& doc, std::span<const uint8_t> bytes, const BSTriShape& shape,
                          RecordLists& out);

struct MeasureOptions {
    /// A document converted from vectors of this form is measured with TolerancesBetween.
    VectorForm from = VectorForm::Absent;
    /// Off: shapes get their skin measured but not their surface (a caller that keeps
    /// their lists measures it later, if it needs it).
    bool surfaces = true;
};

/// Every shape of `doc` (GetShapes order) as the block readers decoded it.
std::vector<ShapeProperties> MeasureShapes(NifDocument& doc);
/// The same, with each packed shape's vertex records taken from `bytes`, the file `doc`
/// was loaded from (its block offsets locate them). Legacy shapes keep the document's
/// view: their vectors are full floats in lists the reader copies as they are.
std::vector<ShapeProperties> MeasureShapes(NifDocument& doc, std::span<const uint8_t> bytes,
                                           const MeasureOptions& options = {});
/// One shape; a packed one from `records` (lists ReadRecordsFromBytes filled) when given,
/// else from its records as the block reader decoded them.
ShapeProperties MeasureShape(NifDocument& doc, NiShape& shape, const RecordLists* records,
                             const MeasureOptions& options = {});

/// How two measures of one shape are judged.
struct PropertyRules {
    /// The tangent frames were (or may have been) computed afresh by a pass: they are held
    /// to what the computation gives every vertex (unit tangent, bitangent square to normal
    /// and tangent), not to the input's texture layout.
    bool framesRecomputed = false;
    /// Normals recomputed or dropped on purpose: the properties that involve the normal
    /// are not judged, except as below.
    bool normalsChanged = false;
    /// The frames were computed from the new normals (a packed shape smoothed): the
    /// bitangent is square to them and on the line of normal x tangent on every vertex,
    /// whatever the input's frames did.
    bool framesFollowNormals = false;
};

/// The first property `after` breaks more often than `before` did (beyond a slack of two
/// elements and one in fifty, for values rounded again on the way), as "bitangent on
/// normal x tangent"; empty when none does. Both must be the same shape (same vertex and
/// triangle counts); `after` measured with TolerancesBetween.
std::string JudgeProperties(const ShapeProperties& before, const ShapeProperties& after, const PropertyRules& rules);

}  // namespace kelvane

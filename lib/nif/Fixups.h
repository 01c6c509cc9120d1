// The game-specific fix-ups of a document. A file's blocks are not yet in the form the
// rest of the program works on (a Special Edition skinned shape keeps its vertices in its
// skin partition, texture paths come in many spellings), and before writing they must go
// back to the file's form. NifDocument::Load and Save run these steps; they are listed
// here in the order they run.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "nif/Document.h"

namespace kelvane {

/// The longest texture path the game handles.
inline constexpr size_t kMaxTexturePathLength = 1024;

/// The form every texture path takes after loading: one backslash between folders, and
/// relative to the game's data folder starting with "textures\" (behind "Data\" for
/// terrain LOD meshes). An empty path stays empty, and one longer than
/// kMaxTexturePathLength is returned as it is. A text rewrite only: no file is looked at.
/// The form is a fixed point: rewriting a rewritten path changes nothing, so a save of a
/// saved file writes the same bytes.
std::string NormalizeTexturePath(std::string_view path, bool terrainFile);

namespace fixups {

// After every load (NifDocument::PostLoad), in this order; a load as read (faithful, for
// check) skips steps 3 and 6, which rewrite what the file holds:
//   1. header.ResolveStringRefs(): every string reference takes its text from the table.
/// 2. Gives each legacy shape the data block its reference names.
void LinkGeometryData(NifDocument& doc);
/// 3. The texture paths of every shape's shader (its texture set, and the inline paths of
///    an effect shader) take the form of NormalizeTexturePath. Answers whether any path
///    changed.
bool NormalizeTexturePaths(NifDocument& doc);
/// 4. Special Edition form only: moves the skin vertex buffer from each partition into its
///    shape, with the partitions' triangles joined in partition order. Every pair is
///    checked before any is moved; kLoadDamaged when a partition's records cannot be the
///    shape's (other attribute flags, another vertex count), and nothing is moved then.
LoadResult MoveSkinVerticesIn(NifDocument& doc);
/// 5. The positions of a dynamic shape live in its dynamic array (its records usually hold
///    none), so they are copied into the records; a save rebuilds the array from them,
///    with the records' bitangent x as w. Records without a position part hold no
///    bitangent x either, so theirs comes from w too, or the save would write it as zero.
void CopyDynamicPositions(NifDocument& doc);
/// 6. Removes every triangle with a corner at or past its shape's vertex count, keeping
///    the order of the others. Answers whether any was removed.
bool DropBadTriangles(NifDocument& doc);
/// Steps 3 and 6 on a document loaded as read, giving what a normal load of the same bytes
/// gives (neither depends on steps 4 and 5). Answers whether they changed anything.
bool NormaliseAsLoaded(NifDocument& doc);

// The same steps over shapes already found (GetShapes), for a caller running several.
bool NormalizeTexturePaths(NifDocument& doc, const std::vector<NiShape*>& shapes);
void LinkGeometryData(NifDocument& doc, const std::vector<NiShape*>& shapes);
LoadResult MoveSkinVerticesIn(NifDocument& doc, const std::vector<NiShape*>& shapes);
void CopyDynamicPositions(NifDocument& doc, const std::vector<NiShape*>& shapes);
bool DropBadTriangles(NifDocument& doc, const std::vector<NiShape*>& shapes);

// Before every save (NifDocument::PreSave), in this order:
/// 1. Every packed shape rebuilds its dynamic array (a dynamic shape) and its vertex
///    descriptor for the document's version; in the Special Edition form its skin
///    partition takes the shape's vertex buffer and descriptor back.
void PreparePackedShapesForSave(NifDocument& doc);
//   2. header.RebuildStringTable(keepTable = hasUnknownBlocks), unless a faithful save
//      keeps the string table as read.

// Optional, after those (SaveOptions): NifDocument::PruneOnSave (bounds, then unreferenced
// blocks deleted unless unknown blocks are present) and NifDocument::SortBlocks (a
// depth-first order from the root, unless unknown blocks are present).

}  // namespace fixups
}  // namespace kelvane

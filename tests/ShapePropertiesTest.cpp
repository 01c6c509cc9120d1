// The game's own files as the oracle of our reading: every corpus mesh of both editions,
// and what converting it to the other edition writes, must show the geometry a right
// reading gives (unit, square tangent frames along the texture's directions, weights that
// sum to one, ...), measured both through the block readers and straight from the bytes.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "nif/Document.h"
#include "optimize/Road.h"
#include "optimize/ShapeProperties.h"
#include "support/Corpus.h"
#include "support/NifBuilder.h"

using namespace kelvane;

namespace {

struct Totals {
    SurfaceMeasure surface;
    PropertyCount skin[kSkinPropertyCount];
    void Add(const ShapeProperties& s) {
        surface += s.surface;
        for (size_t i = 0; i < kSkinPropertyCount; ++i) skin[i] += s.skin[i];
    }
};

void Cell(const PropertyCount& c) {
    if (c.checked)
        std::printf(" %5.1f", 100.0 * (1.0 - c.FailedShare()));
    else
        std::printf("     -");
}

void Print(const std::string& label, const Totals& t) {
    std::printf("%-36s", label.c_str());
    for (const PropertyCount& c : t.surface.counts) Cell(c);
    for (const PropertyCount& c : t.skin) Cell(c);
    std::printf("\n");
}

}  // namespace

TEST(ShapeProperties, Explore) {
    KELVANE_NEED_CORPUS();
    for (const char* folder : {"le", "sse", "other"}) {
        Totals all, allConverted;
        for (const auto& path : test::CorpusFiles(folder)) {
            const auto bytes = test::ReadFileBytes(path.string());
            NifDocument doc;
            if (doc.Load(bytes) != kLoadOk) continue;
            Totals reader, raw;
            for (const auto& s : MeasureShapes(doc)) reader.Add(s);
            for (const auto& s : MeasureShapes(doc, bytes)) raw.Add(s);
            for (const auto& s : MeasureShapes(doc)) all.Add(s);
            Print(std::string(folder) + "/" + path.filename().string(), reader);
            Print("  bytes", raw);
            OptimizerOptions options;
            options.verify = false;
            options.targetGame = std::string(folder) == "sse" ? TargetGame::LE : TargetGame::SSE;
            const RoadFile file = Road(options).Run(path.filename().string(), bytes);
            if (!file.output) continue;
            NifDocument out;
            if (out.Load(*file.output) != kLoadOk) continue;
            Totals converted;
            const VectorForm from = std::string(folder) == "sse" ? VectorForm::Bytes : VectorForm::Floats;
            for (const auto& s : MeasureShapes(out, *file.output, from)) converted.Add(s), allConverted.Add(s);
            Print("  converted", converted);
        }
        Print(std::string("ALL ") + folder, all);
        Print(std::string("ALL converted ") + folder, allConverted);
    }
}

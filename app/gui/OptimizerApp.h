// The application object: the command line, the one main window, and the two long
// operations the window starts.
#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>

#include <string>

#include "core/Batch.h"
#include "optimize/Options.h"
#include "core/TextureScan.h"

namespace kelvane {

class Optimizer;

class OptimizerApp : public wxApp {
public:
    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;

    /// The batch run over `options.folder`, reported in the main window.
    BatchSummary RunBatch(const OptimizerOptions& options);
    /// The texture scan over `folder`, its progress reported in the main window.
    ScanResult ScanTextures(const wxString& folder, bool writeLog);

    /// Where the batch run's and the scan's logs land: the working directory.
    static std::string BatchLogPath();
    static std::string ScanLogPath();

    /// The main window; the toolkit owns it once shown.
    Optimizer* frame = nullptr;
    /// Positional command-line parameters, kept as given: at most one, the folder.
    wxArrayString fileParams;
    /// The program's exit status when the command line was refused (0 otherwise).
    static inline int exitStatus = 0;
};

}  // namespace kelvane

wxDECLARE_APP(kelvane::OptimizerApp);

// The application object: the command line, the one main window, and the two long
// operations the window starts.
#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>

#include "optimize/Options.h"

namespace kelvane {

class Optimizer;

class OptimizerApp : public wxApp {
public:
    bool OnInit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;

    /// The batch run over `options.folder`, reported in the main window.
    void RunBatch(const OptimizerOptions& options);
    /// The texture scan over `folder`, ending with the report dialog or a message box.
    void ScanTextures(const wxString& folder, bool writeLog);

    /// The main window; the toolkit owns it once shown.
    Optimizer* frame = nullptr;
    /// Positional command-line parameters, kept as given.
    wxArrayString fileParams;
};

}  // namespace kelvane

wxDECLARE_APP(kelvane::OptimizerApp);

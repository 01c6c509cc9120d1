// The application object: the command line, the settings store, and the one main window.
#pragma once

#include <wx/app.h>
#include <wx/cmdline.h>

#include <string>

namespace kelvane {

class Optimizer;

class OptimizerApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
    void OnInitCmdLine(wxCmdLineParser& parser) override;
    bool OnCmdLineParsed(wxCmdLineParser& parser) override;
    bool OnCmdLineError(wxCmdLineParser& parser) override;

    /// The settings store: wxWidgets' own (the registry on Windows, a file in the user's
    /// configuration folder elsewhere: $XDG_CONFIG_HOME/kelvane.conf). Made once.
    static void UseSettingsStore();

    /// The main window; the toolkit owns it once shown.
    Optimizer* frame = nullptr;
    /// Positional command-line parameters, kept as given: at most one, the folder.
    wxArrayString fileParams;
    /// --reset-settings: the stored settings are forgotten before the window is made.
    bool resetSettings = false;
    /// The program's exit status when the command line was refused (0 otherwise).
    static inline int exitStatus = 0;
};

}  // namespace kelvane

wxDECLARE_APP(kelvane::OptimizerApp);

/*
 * Takes the program from its command line to the main window. The base class's OnInit parses the
 * arguments through OnInitCmdLine and then OnCmdLineParsed or OnCmdLineError, so fileParams and
 * resetSettings are filled before the rest of OnInit reads them. The settings store is installed
 * next and, if asked, emptied, and only then is the window built; OnExit takes the store down
 * again.
 */
#include "gui/OptimizerApp.h"

#include <wx/config.h>
#include <wx/filename.h>
#include <wx/log.h>
#include <wx/image.h>
#include <wx/stdpaths.h>

#include <iostream>

#include "gui/Optimizer.h"
#include "optimize/Options.h"

namespace kelvane {

// The static flag makes later calls return at once; a second Set would drop the earlier config
// object without deleting it.
void OptimizerApp::UseSettingsStore() {
    static bool done = false;
    if (done) return;
    done = true;
#if defined(__UNIX__) && !defined(__WXMAC__)
    // $XDG_CONFIG_HOME (~/.config) rather than a dot file in the home folder; the file
    // store does not make its folder, which a fresh account may lack.
    wxStandardPaths::Get().SetFileLayout(wxStandardPaths::FileLayout_XDG);
    const wxString dir = wxStandardPaths::Get().GetUserConfigDir();
    if (!wxFileName::DirExists(dir)) {
        wxLogNull quiet;
        // wxPATH_MKDIR_FULL makes missing parents too, and 0700 opens the new folder to its owner
        // only.
        wxFileName::Mkdir(dir, 0700, wxPATH_MKDIR_FULL);
    }
#endif
    wxConfigBase::Set(new wxConfig("kelvane", "Kelvane"));
}

bool OptimizerApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    SetAppName("kelvane");
    SetAppDisplayName("Kelvane");
    UseSettingsStore();
    if (resetSettings) {
        wxLogNull quiet;
        // Has to come before the window is made, because its constructor takes the stored settings
        // into the controls.
        wxConfigBase::Get()->DeleteAll();
        wxConfigBase::Get()->Flush();
    }
#if wxUSE_LIBPNG
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);  // the icon
#endif
    frame =
        new Optimizer(nullptr, wxID_ANY, wxString("Kelvane v") + kKelvaneVersion, wxDefaultPosition, wxSize(475, 340));
    if (!fileParams.empty()) frame->StartWithFolder(fileParams[0]);
    frame->Show();
    SetTopWindow(frame);
    return true;
}

int OptimizerApp::OnExit() {
    delete wxConfigBase::Set(nullptr);  // written out as it goes
    return wxApp::OnExit();
}

void OptimizerApp::OnInitCmdLine(wxCmdLineParser& parser) {
    static const wxCmdLineEntryDesc entries[] = {
        {wxCMD_LINE_SWITCH, nullptr, "reset-settings",
         "forget the folders, options and window size kept from earlier starts", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_PARAM, nullptr, nullptr, "the folder of meshes to fill in", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(entries);
}

bool OptimizerApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    fileParams.Clear();
    for (size_t i = 0; i < parser.GetParamCount(); ++i) fileParams.Add(parser.GetParam(i));
    resetSettings = parser.Found("reset-settings");
    return true;
}

bool OptimizerApp::OnCmdLineError(wxCmdLineParser&) {
    // The parser has printed what it refused.
    std::cerr << "Try 'kelvane --help'.\n";
    // Returning false makes wxApp::OnInit fail, so neither store nor window is made; being static,
    // the status outlives the application object.
    exitStatus = 2;
    return false;
}

}  // namespace kelvane

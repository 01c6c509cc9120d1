#include "gui/OptimizerApp.h"

#include <wx/choicdlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <cstdio>

#include "core/Backup.h"
#include "core/Batch.h"
#include "core/TextureScan.h"
#include "gui/Optimizer.h"

namespace kelvane {
namespace {

/// The runs' view of the main window.
class WindowObserver : public RunObserver {
public:
    explicit WindowObserver(Optimizer& frame) : frame_(frame) {}
    void StartProgress(const std::string& message) override { frame_.StartProgress(wxString::FromUTF8(message)); }
    void UpdateProgress(float percent, const std::string& text) override {
        frame_.UpdateProgress(percent, wxString::FromUTF8(text));
    }
    void EndProgress(const std::string& message) override { frame_.EndProgress(wxString::FromUTF8(message)); }
    void Yield() override { wxSafeYield(&frame_, false); }
    bool NotCancelled() override { return frame_.runNotCancelled; }

private:
    Optimizer& frame_;
};

}  // namespace

bool OptimizerApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    frame = new Optimizer(nullptr, wxID_ANY, wxString("Kelvane v") + kKelvaneVersion, wxDefaultPosition,
                          wxSize(475, 370));
    frame->Show();
    SetTopWindow(frame);
    return true;
}

void OptimizerApp::OnInitCmdLine(wxCmdLineParser& parser) {
    static const wxCmdLineEntryDesc entries[] = {
        {wxCMD_LINE_SWITCH, nullptr, "version", "print the version and the licence, then exit", wxCMD_LINE_VAL_NONE, 0},
        {wxCMD_LINE_PARAM, "f", "files", "loads the files", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(entries);
}

bool OptimizerApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    if (parser.Found("version")) {
        std::printf("kelvane %s, MIT licence\n", kKelvaneVersion);
        return false;  // ends the program before a window opens
    }
    fileParams.Clear();
    for (size_t i = 0; i < parser.GetParamCount(); ++i) fileParams.Add(parser.GetParam(i));
    return true;
}

void OptimizerApp::RunBatch(const OptimizerOptions& options) {
    if (!frame) return;
    WindowObserver observer(*frame);
    BatchConfig config;
        Backup backup;
    const std::string backupDir = Optimizer::BackupFolderFor(options.folder);
    if (frame->keepBackup->GetValue() && !options.preview && !backupDir.empty()) {
        std::string why;
        if (!backup.Open(backupDir, &why)) {
            // Rewriting without the backup the user asked for is not an option.
            wxMessageBox(wxString::FromUTF8("No file was changed: " + why + "."), "Backup", wxOK | wxICON_ERROR, frame);
            return;
        }
        config.placement.backup = &backup;
    }
    const BatchSummary summary = kelvane::OptimizeFolder(options, observer, config);
    frame->SetStatusText(wxString::FromUTF8(TotalsText(summary.totals, summary.seconds, options.preview,
                                                       summary.cancelled, summary.filesDone)),
                         1);
}

void OptimizerApp::ScanTextures(const wxString& folder, bool writeLog) {
    if (!frame) return;
    WindowObserver observer(*frame);
    const ScanResult result = kelvane::ScanTextures(folder.utf8_string(), writeLog, observer);
    if (!result.report.empty()) {
        wxArrayString choices;
        for (const auto& line : result.report) choices.Add(wxString::FromUTF8(line));
        wxSingleChoiceDialog dialog(frame, "The following texture files might not work in SSE:", "Warnings", choices,
                                    static_cast<void**>(nullptr), wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxOK);
        dialog.ShowModal();
    } else {
        wxMessageBox("No issues were detected.", "Message", wxOK | wxCENTRE, nullptr);
    }
}

}  // namespace kelvane

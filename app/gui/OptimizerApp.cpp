#include "gui/OptimizerApp.h"

#include <wx/choicdlg.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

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
                          wxSize(475, 340));
    frame->Show();
    SetTopWindow(frame);
    return true;
}

void OptimizerApp::OnInitCmdLine(wxCmdLineParser& parser) {
    static const wxCmdLineEntryDesc entries[] = {
        {wxCMD_LINE_PARAM, "f", "files", "loads the files", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL | wxCMD_LINE_PARAM_MULTIPLE},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(entries);
}

bool OptimizerApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    fileParams.Clear();
    for (size_t i = 0; i < parser.GetParamCount(); ++i) fileParams.Add(parser.GetParam(i));
    return true;
}

void OptimizerApp::RunBatch(const OptimizerOptions& options) {
    if (!frame) return;
    WindowObserver observer(*frame);
    OptimizeFolder(options, observer);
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

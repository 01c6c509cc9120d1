#include "gui/OptimizerApp.h"

#include <wx/image.h>
#include <wx/msgdlg.h>
#include <wx/utils.h>

#include <filesystem>
#include <iostream>

#include "core/Backup.h"
#include "core/Platform.h"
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
    // The count names the file in hand ("1 / 3" while the first is worked on). A run puts
    // its saves in place a group at a time, so a file is reported done well after the next
    // ones have started: the count never goes back.
    void FileStarted(size_t index, size_t count, const std::string&) override { Show(index + 1, count); }
    void FileDone(size_t index, size_t count, const std::string&, FileOutcome) override { Show(index + 1, count); }
    void Yield() override { wxSafeYield(&frame_, false); }
    bool NotCancelled() override { return frame_.runNotCancelled; }

private:
    void Show(size_t number, size_t count) {
        if (number <= shown_ && count == count_) return;
        shown_ = number;
        count_ = count;
        frame_.ShowFileCount(number, count);
    }

    Optimizer& frame_;
    size_t shown_ = 0;
    size_t count_ = 0;
};

std::string AbsoluteInWorkingDir(const std::string& name) {
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(PathFromUtf8(name), ec);
    return ec ? name : PathToUtf8(path);
}

}  // namespace

bool OptimizerApp::OnInit() {
    if (!wxApp::OnInit()) return false;
    SetAppDisplayName("Kelvane");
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

void OptimizerApp::OnInitCmdLine(wxCmdLineParser& parser) {
    static const wxCmdLineEntryDesc entries[] = {
        {wxCMD_LINE_PARAM, nullptr, nullptr, "the folder of meshes to fill in", wxCMD_LINE_VAL_STRING,
         wxCMD_LINE_PARAM_OPTIONAL},
        {wxCMD_LINE_NONE, nullptr, nullptr, nullptr, wxCMD_LINE_VAL_NONE, 0},
    };
    parser.SetDesc(entries);
}

bool OptimizerApp::OnCmdLineParsed(wxCmdLineParser& parser) {
    fileParams.Clear();
    for (size_t i = 0; i < parser.GetParamCount(); ++i) fileParams.Add(parser.GetParam(i));
    return true;
}

bool OptimizerApp::OnCmdLineError(wxCmdLineParser&) {
    // The parser has printed what it refused.
    std::cerr << "Try 'kelvane --help'.\n";
    exitStatus = 2;
    return false;
}

std::string OptimizerApp::BatchLogPath() { return AbsoluteInWorkingDir(BatchConfig{}.logPath); }
std::string OptimizerApp::ScanLogPath() { return AbsoluteInWorkingDir(ScanConfig{}.logPath); }

BatchSummary OptimizerApp::RunBatch(const OptimizerOptions& options) {
    if (!frame) return {};
    WindowObserver observer(*frame);
    BatchConfig config;
    config.keepFileReports = false;  // the window's summary needs only the counts
    Backup backup;
    const std::string backupDir = Optimizer::BackupFolderFor(options.folder);
    if (frame->keepBackup->GetValue() && !options.preview && !backupDir.empty()) {
        std::string why;
        if (!backup.Open(backupDir, &why)) {
            // Rewriting without the backup the user asked for is not an option.
            wxMessageBox(wxString::FromUTF8("No file was changed: " + why + "."), "Backup", wxOK | wxICON_ERROR, frame);
            return {};
        }
        config.placement.backup = &backup;
        config.placement.backupPrefix = backup.PlaceFor(options.folder, "");
    }
    return OptimizeFolder(options, observer, config);
}

ScanResult OptimizerApp::ScanTextures(const wxString& folder, bool writeLog) {
    if (!frame) return {};
    WindowObserver observer(*frame);
    return kelvane::ScanTextures(folder.utf8_string(), writeLog, observer);
}

}  // namespace kelvane

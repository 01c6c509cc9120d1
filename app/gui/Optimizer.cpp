#include "gui/Optimizer.h"

#include <wx/dirdlg.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "gui/OptimizerApp.h"

namespace kelvane {

Optimizer::Optimizer(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style)
    : wxFrame(parent, id, title, pos, size, style) {
    SetSizeHints(size, wxDefaultSize);
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));

    auto* mainSizer = new wxBoxSizer(wxVERTICAL);

    auto* folderSizer = new wxBoxSizer(wxHORIZONTAL);
    dirPicker = new wxDirPickerCtrl(this, wxID_ANY, wxEmptyString, "Select a folder...", wxDefaultPosition,
                                    wxDefaultSize, wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST, wxDefaultValidator,
                                    "dirpicker");
    folderSizer->Add(dirPicker, 1, wxALL, 5);
    subDirs = new wxCheckBox(this, wxID_ANY, "Sub Directories");
    subDirs->SetValue(true);
    subDirs->SetToolTip("All files in the sub directories of the selected folder are processed as well.");
    folderSizer->Add(subDirs, 0, wxEXPAND | wxALL, 5);
    mainSizer->Add(folderSizer, 0, wxEXPAND, 5);

    auto* optionsSizer = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Options"), wxVERTICAL);
    wxStaticBox* optionsBox = optionsSizer->GetStaticBox();
    auto* optionsGrid = new wxFlexGridSizer(0, 2, 0, 0);
    optionsGrid->AddGrowableCol(0);
    optionsGrid->AddGrowableCol(1);
    optionsGrid->SetFlexibleDirection(wxBOTH);
    optionsGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    headParts = new wxCheckBox(optionsBox, wxID_ANY, "Head Parts Only");
    headParts->SetForegroundColour(wxColour(255, 0, 0));
    headParts->SetToolTip("Use this for ONLY head parts, such as head, ear, mouth and hair meshes.");
    optionsGrid->Add(headParts, 0, wxALL, 5);
    cleanSkinning = new wxCheckBox(optionsBox, wxID_ANY, "Clean Skinning");
    cleanSkinning->SetValue(true);
    optionsGrid->Add(cleanSkinning, 0, wxALL, 5);
    calcBounds = new wxCheckBox(optionsBox, wxID_ANY, "Calculate Bounds");
    calcBounds->SetValue(true);
    calcBounds->SetToolTip("Calculates new bounding spheres for meshes.");
    optionsGrid->Add(calcBounds, 0, wxALL, 5);
    removeParallax = new wxCheckBox(optionsBox, wxID_ANY, "Remove Parallax");
    removeParallax->SetValue(true);
    removeParallax->SetToolTip("Removes parallax flags and textures from modded Skyrim meshes.");
    optionsGrid->Add(removeParallax, 0, wxALL, 5);
    optionsSizer->Add(optionsGrid, 1, wxEXPAND, 5);
    mainSizer->Add(optionsSizer, 0, wxEXPAND | wxALL, 5);

    auto* extrasSizer =
        new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Extras - don't blindly use for everything"), wxVERTICAL);
    wxStaticBox* extrasBox = extrasSizer->GetStaticBox();
    auto* extrasGrid = new wxFlexGridSizer(0, 2, 0, 0);
    extrasGrid->AddGrowableCol(1);
    extrasGrid->SetFlexibleDirection(wxBOTH);
    extrasGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    smoothNormals = new wxCheckBox(extrasBox, wxID_ANY, "Smooth Normals");
    extrasGrid->Add(smoothNormals, 0, wxEXPAND | wxALL, 5);
    auto* angleSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* angleLabel = new wxStaticText(extrasBox, wxID_ANY, "Max. Degrees");
    angleLabel->Wrap(-1);
    angleSizer->Add(angleLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    smoothAngle = new wxSpinCtrl(extrasBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                 0, 180, 60, "wxSpinCtrl");
    smoothAngle->Enable(false);
    angleSizer->Add(smoothAngle, 1, wxALL, 5);
    extrasGrid->Add(angleSizer, 1, wxEXPAND, 5);
    smoothSeamNormals = new wxCheckBox(extrasBox, wxID_ANY, "Smooth Seam Normals");
    smoothSeamNormals->SetValue(true);
    smoothSeamNormals->Enable(false);
    extrasGrid->Add(smoothSeamNormals, 0, wxALL, 5);
    extrasSizer->Add(extrasGrid, 1, wxEXPAND, 5);
    mainSizer->Add(extrasSizer, 0, wxEXPAND | wxALL, 5);

    mainSizer->Add(0, 0, 1, wxEXPAND, 5);

    auto* targetSizer = new wxBoxSizer(wxHORIZONTAL);
    writeLog = new wxCheckBox(this, wxID_ANY, "Write Log");
    writeLog->SetValue(true);
    writeLog->SetToolTip("Toggles writing of a log file with information about the optimization process.");
    targetSizer->Add(writeLog, 0, wxALL, 5);
    targetSSE = new wxRadioButton(this, wxID_ANY, "SSE", wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    targetSSE->SetValue(true);
    targetSSE->SetToolTip("Chooses the target version for SSE.");
    targetSizer->Add(targetSSE, 0, wxALL, 5);
    targetLE = new wxRadioButton(this, wxID_ANY, "LE");
    targetLE->SetToolTip("Chooses the target version for LE.");
    targetSizer->Add(targetLE, 0, wxALL, 5);
    mainSizer->Add(targetSizer, 0, wxALL | wxALIGN_RIGHT, 5);

    auto* safetySizer = new wxBoxSizer(wxHORIZONTAL);
    preview = new wxCheckBox(this, wxID_ANY, "Preview");
    preview->SetToolTip("Does everything but write: the log says per file what would change.");
    safetySizer->Add(preview, 0, wxALL, 5);
    keepBackup = new wxCheckBox(this, wxID_ANY, "Keep a backup");
    keepBackup->SetValue(true);
    keepBackup->SetToolTip("Copies each original to the backup folder before it is rewritten; "
                           "\"kelvane-cli restore FOLDER\" puts them back.");
    safetySizer->Add(keepBackup, 0, wxALL, 5);
    backupFolderText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                        wxST_ELLIPSIZE_MIDDLE);
    safetySizer->Add(backupFolderText, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    mainSizer->Add(safetySizer, 0, wxEXPAND, 5);

    auto* buttonSizer = new wxBoxSizer(wxHORIZONTAL);
    scanTextures = new wxButton(this, wxID_ANY, "Scan Textures...");
    buttonSizer->Add(scanTextures, 0, wxALL, 5);
    optimize = new wxButton(this, wxID_ANY, "Optimize");
    buttonSizer->Add(optimize, 1, wxEXPAND | wxALL, 5);
    mainSizer->Add(buttonSizer, 0, wxEXPAND, 5);

    SetSizer(mainSizer);
    Layout();
    statusBar_ = CreateStatusBar(2, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
    SetStatusText("Ready!", 0);
    Centre(wxBOTH);

    Bind(wxEVT_CLOSE_WINDOW, &Optimizer::OnClose, this);
    dirPicker->Bind(wxEVT_DIRPICKER_CHANGED, &Optimizer::OnFolderChanged, this);
    smoothNormals->Bind(wxEVT_CHECKBOX, &Optimizer::OnSmoothNormals, this);
    scanTextures->Bind(wxEVT_BUTTON, &Optimizer::OnScanTextures, this);
    optimize->Bind(wxEVT_BUTTON, &Optimizer::OnOptimize, this);
}

Optimizer::~Optimizer() {
    Unbind(wxEVT_CLOSE_WINDOW, &Optimizer::OnClose, this);
    dirPicker->Unbind(wxEVT_DIRPICKER_CHANGED, &Optimizer::OnFolderChanged, this);
    smoothNormals->Unbind(wxEVT_CHECKBOX, &Optimizer::OnSmoothNormals, this);
    scanTextures->Unbind(wxEVT_BUTTON, &Optimizer::OnScanTextures, this);
    optimize->Unbind(wxEVT_BUTTON, &Optimizer::OnOptimize, this);
    if (auto* app = dynamic_cast<OptimizerApp*>(wxTheApp); app && app->frame == this) app->frame = nullptr;
}

void Optimizer::StartProgress(const wxString& message) {
    if (!progress_.Start()) return;
    wxRect field;
    statusBar_->GetFieldRect(1, field);
    gauge_ = new wxGauge(statusBar_, wxID_ANY, ProgressTracker::kMax, field.GetPosition(), field.GetSize(),
                         wxGA_HORIZONTAL, wxDefaultValidator, "gauge");
    SetStatusText(message.empty() ? _("Processing...") : message, 0);
}

void Optimizer::UpdateProgress(float percent, const wxString& text) {
    const auto value = progress_.Update(percent);
    if (!value) return;
    SetStatusText(text, 0);
    if (gauge_) gauge_->SetValue(*value);
}

void Optimizer::EndProgress(const wxString& message) {
    const auto end = progress_.End();
    if (!end) return;
    if (gauge_) gauge_->SetValue(*end);
    if (progress_.Active()) return;
    SetStatusText(message.empty() ? _("Ready!") : message, 0);
    if (gauge_) gauge_->Destroy();
    gauge_ = nullptr;
}

OptimizerOptions Optimizer::CollectOptions() const {
    OptimizerOptions o;
    o.folder = dirPicker->GetPath().utf8_string();
    o.subDirs = subDirs->GetValue();
    o.smoothNormals = smoothNormals->GetValue();
    o.smoothAngle = smoothAngle->GetValue();
    o.smoothSeamNormals = smoothSeamNormals->GetValue();
    o.headParts = headParts->GetValue();
    o.removeParallax = removeParallax->GetValue();
    o.cleanSkinning = cleanSkinning->GetValue();
    o.calcBounds = calcBounds->GetValue();
    o.writeLog = writeLog->GetValue();
    if (targetSSE->GetValue())
        o.targetGame = TargetGame::SSE;
    else if (targetLE->GetValue())
        o.targetGame = TargetGame::LE;
    return o;
}

void Optimizer::OnClose(wxCloseEvent& event) {
    if (!processing) {
        Destroy();
        return;
    }
    processing = false;
    if (event.CanVeto()) {
        event.Veto();
    } else {
        // The run in hand still uses this window: it goes once the run has returned.
        closeAfterRun_ = true;
    }
}

void Optimizer::OnFolderChanged(wxFileDirPickerEvent& event) {
    ShowBackupFolder();
    if (processing) return;
    optimize->Enable(!event.GetPath().empty());
}

std::string Optimizer::BackupFolderFor(const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && f.back() == '/') f.pop_back();
    if (f.empty() || f == "/") return {};
    return f + " (Kelvane backup)";
}

void Optimizer::ShowBackupFolder() {
    const std::string backup = BackupFolderFor(dirPicker->GetPath().utf8_string());
    backupFolderText->SetLabel(backup.empty() ? wxString() : "Backup: " + wxString::FromUTF8(backup));
}

void Optimizer::OnSmoothNormals(wxCommandEvent&) {
    const bool on = smoothNormals->GetValue();
    smoothAngle->Enable(on);
    smoothSeamNormals->Enable(on);
}

void Optimizer::OnOptimize(wxCommandEvent&) {
    if (processing) {
        processing = false;
        return;
    }
    optimize->SetLabel("Cancel");
    processing = true;
    OptimizerOptions options = CollectOptions();
    wxGetApp().OptimizeFolder(options);
    optimize->SetLabel("Optimize");
    processing = false;
    FinishRun();
}

void Optimizer::OnScanTextures(wxCommandEvent&) {
    if (processing) {
        processing = false;
        return;
    }
    optimize->SetLabel("Cancel");
    processing = true;
    const wxString folder =
        wxDirSelector("Choose the path to scan textures in...", wxEmptyString, wxDD_DEFAULT_STYLE, wxDefaultPosition, nullptr);
    if (!folder.empty()) wxGetApp().ScanTextures(folder, writeLog->GetValue());
    optimize->SetLabel("Optimize");
    processing = false;
    FinishRun();
}

void Optimizer::FinishRun() {
    if (closeAfterRun_) Destroy();
}

}  // namespace kelvane

#include "gui/Optimizer.h"

#include <wx/dirdlg.h>
#include <wx/intl.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include "gui/OptimizerApp.h"

namespace kelvane {
namespace {

wxCheckBoxState HeadPartsState(HeadPartsMode mode) {
    switch (mode) {
        case HeadPartsMode::On: return wxCHK_CHECKED;
        case HeadPartsMode::Off: return wxCHK_UNCHECKED;
        case HeadPartsMode::Auto: break;
    }
    return wxCHK_UNDETERMINED;
}

/// A check box with the label, tooltip and default the options table gives `key`.
wxCheckBox* OptionCheckBox(wxWindow* parent, const char* key) {
    const OptionInfo& option = FindOption(key);
    auto* box = new wxCheckBox(parent, wxID_ANY, option.label);
    box->SetValue(option.defaultValue != 0);
    if (*option.tooltip) box->SetToolTip(option.tooltip);
    return box;
}

/// The head-part choice as a three-state check box: half-filled (the default) decides per
/// file, checked is "Head Parts Only" for every file, unchecked for none.
wxCheckBox* HeadPartsCheckBox(wxWindow* parent) {
    const OptionInfo& option = FindOption("headParts");
    auto* box = new wxCheckBox(parent, wxID_ANY, option.label, wxDefaultPosition, wxDefaultSize,
                               wxCHK_3STATE | wxCHK_ALLOW_3RD_STATE_FOR_USER);
    box->Set3StateValue(HeadPartsState(static_cast<HeadPartsMode>(option.defaultValue)));
    box->SetToolTip(option.choices[static_cast<size_t>(HeadPartsMode::Auto)].tooltip);
    return box;
}

/// The radio button of choice `index` of the option `key`, on when it is the default.
wxRadioButton* OptionRadioButton(wxWindow* parent, const char* key, int32_t index, long style) {
    const OptionInfo& option = FindOption(key);
    const OptionChoice& choice = option.choices[static_cast<size_t>(index)];
    auto* button = new wxRadioButton(parent, wxID_ANY, choice.label, wxDefaultPosition, wxDefaultSize, style);
    if (index == option.defaultValue) button->SetValue(true);
    if (*choice.tooltip) button->SetToolTip(choice.tooltip);
    return button;
}

}  // namespace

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
    subDirs = OptionCheckBox(this, "subDirs");
    folderSizer->Add(subDirs, 0, wxEXPAND | wxALL, 5);
    mainSizer->Add(folderSizer, 0, wxEXPAND, 5);

    auto* optionsSizer = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Options"), wxVERTICAL);
    wxStaticBox* optionsBox = optionsSizer->GetStaticBox();
    auto* optionsGrid = new wxFlexGridSizer(0, 2, 0, 0);
    optionsGrid->AddGrowableCol(0);
    optionsGrid->AddGrowableCol(1);
    optionsGrid->SetFlexibleDirection(wxBOTH);
    optionsGrid->SetNonFlexibleGrowMode(wxFLEX_GROWMODE_SPECIFIED);
    headParts = HeadPartsCheckBox(optionsBox);
    headParts->SetForegroundColour(wxColour(255, 0, 0));
    optionsGrid->Add(headParts, 0, wxALL, 5);
    cleanSkinning = OptionCheckBox(optionsBox, "cleanSkinning");
    optionsGrid->Add(cleanSkinning, 0, wxALL, 5);
    calcBounds = OptionCheckBox(optionsBox, "calcBounds");
    optionsGrid->Add(calcBounds, 0, wxALL, 5);
    removeParallax = OptionCheckBox(optionsBox, "removeParallax");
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
    smoothNormals = OptionCheckBox(extrasBox, "smoothNormals");
    extrasGrid->Add(smoothNormals, 0, wxEXPAND | wxALL, 5);
    auto* angleSizer = new wxBoxSizer(wxHORIZONTAL);
    const OptionInfo& angle = FindOption("smoothAngle");
    auto* angleLabel = new wxStaticText(extrasBox, wxID_ANY, angle.label);
    angleLabel->Wrap(-1);
    angleSizer->Add(angleLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    smoothAngle = new wxSpinCtrl(extrasBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                 angle.min, angle.max, angle.defaultValue, "wxSpinCtrl");
    smoothAngle->Enable(false);
    angleSizer->Add(smoothAngle, 1, wxALL, 5);
    extrasGrid->Add(angleSizer, 1, wxEXPAND, 5);
    smoothSeamNormals = OptionCheckBox(extrasBox, "smoothSeamNormals");
    smoothSeamNormals->Enable(false);
    extrasGrid->Add(smoothSeamNormals, 0, wxALL, 5);
    extrasSizer->Add(extrasGrid, 1, wxEXPAND, 5);
    mainSizer->Add(extrasSizer, 0, wxEXPAND | wxALL, 5);

    mainSizer->Add(0, 0, 1, wxEXPAND, 5);

    auto* targetSizer = new wxBoxSizer(wxHORIZONTAL);
    writeLog = OptionCheckBox(this, "writeLog");
    targetSizer->Add(writeLog, 0, wxALL, 5);
    targetSSE = OptionRadioButton(this, "targetGame", static_cast<int32_t>(TargetGame::SSE), wxRB_GROUP);
    targetSizer->Add(targetSSE, 0, wxALL, 5);
    targetLE = OptionRadioButton(this, "targetGame", static_cast<int32_t>(TargetGame::LE), 0);
    targetSizer->Add(targetLE, 0, wxALL, 5);
    mainSizer->Add(targetSizer, 0, wxALL | wxALIGN_RIGHT, 5);

    auto* safetySizer = new wxBoxSizer(wxHORIZONTAL);
    preview = OptionCheckBox(this, "preview");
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
    switch (headParts->Get3StateValue()) {
        case wxCHK_CHECKED: o.headParts = HeadPartsMode::On; break;
        case wxCHK_UNCHECKED: o.headParts = HeadPartsMode::Off; break;
        case wxCHK_UNDETERMINED: o.headParts = HeadPartsMode::Auto; break;
    }
    o.removeParallax = removeParallax->GetValue();
    o.cleanSkinning = cleanSkinning->GetValue();
    o.calcBounds = calcBounds->GetValue();
    o.writeLog = writeLog->GetValue();
    o.preview = preview->GetValue();
    if (targetSSE->GetValue())
        o.targetGame = TargetGame::SSE;
    else if (targetLE->GetValue())
        o.targetGame = TargetGame::LE;
    return o;
}

void Optimizer::OnClose(wxCloseEvent& event) {
    if (!runNotCancelled) {
        Destroy();
        return;
    }
    runNotCancelled = false;
    if (event.CanVeto()) {
        event.Veto();
    } else {
        // The run in hand still uses this window: it goes once the run has returned.
        closeAfterRun_ = true;
    }
}

void Optimizer::OnFolderChanged(wxFileDirPickerEvent& event) {
    ShowBackupFolder();
    if (runNotCancelled) return;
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
    if (!StartRun()) return;
    wxGetApp().RunBatch(CollectOptions());
    FinishRun();
}

void Optimizer::OnScanTextures(wxCommandEvent&) {
    if (!StartRun()) return;
    const wxString folder =
        wxDirSelector("Choose the path to scan textures in...", wxEmptyString, wxDD_DEFAULT_STYLE, wxDefaultPosition, nullptr);
    if (!folder.empty()) wxGetApp().ScanTextures(folder, writeLog->GetValue());
    FinishRun();
}

bool Optimizer::StartRun() {
    if (runNotCancelled) {
        runNotCancelled = false;
        return false;
    }
    optimize->SetLabel("Cancel");
    runNotCancelled = true;
    return true;
}

void Optimizer::FinishRun() {
    optimize->SetLabel("Optimize");
    runNotCancelled = false;
    if (closeAfterRun_) Destroy();
}

}  // namespace kelvane

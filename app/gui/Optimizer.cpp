#include "gui/Optimizer.h"

#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/filename.h>
#include <wx/iconbndl.h>
#include <wx/intl.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <chrono>

#include "KelvaneIcons.h"
#include "core/Platform.h"
#include "gui/OptimizerApp.h"
#include "gui/RunOutcome.h"
#include "gui/ScanReport.h"

namespace kelvane {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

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

/// The project's icon at every size built into the program.
wxIconBundle KelvaneIconBundle() {
#if defined(__WXMSW__) && !wxUSE_LIBPNG
    // Windows builds carry it as the program's icon resource (Kelvane.rc), every size in it.
    return wxIconBundle(wxS("aaaa"), nullptr);
#else
    wxIconBundle bundle;
    for (const auto& png : kKelvaneIconPngs) {
        wxMemoryInputStream in(png.data, png.size);
        wxImage image(in, wxBITMAP_TYPE_PNG);
        if (!image.IsOk()) continue;
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        bundle.AddIcon(icon);
    }
    return bundle;
#endif
}

}  // namespace

Optimizer::Optimizer(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style)
    : wxFrame(parent, id, title, pos, wxDefaultSize, style) {
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));

    auto* mainSizer = new wxBoxSizer(wxVERTICAL);

    auto* folderSizer = new wxBoxSizer(wxHORIZONTAL);
    dirPicker =
        new wxDirPickerCtrl(this, wxID_ANY, wxEmptyString, "Select a folder...", wxDefaultPosition, wxDefaultSize,
                            wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST, wxDefaultValidator, "dirpicker");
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
    verify = OptionCheckBox(this, "verify");
    targetSizer->Add(verify, 0, wxALL, 5);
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
    keepBackup->SetToolTip(
        "Copies each original to the backup folder before it is rewritten; "
        "\"kelvane-cli restore FOLDER\" puts them back.");
    safetySizer->Add(keepBackup, 0, wxALL, 5);
    // A long path is shortened in the middle to the room the row has; the tooltip holds it whole.
    backupFolderText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                        wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    backupFolderText->SetMinSize(wxSize(1, -1));
    safetySizer->Add(backupFolderText, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    mainSizer->Add(safetySizer, 0, wxEXPAND, 5);

    auto* buttonSizer = new wxBoxSizer(wxHORIZONTAL);
    scanTextures = new wxButton(this, wxID_ANY, "Scan Textures...");
    // It reads "Cancel" during a run: it keeps the width of its longer label.
    scanTextures->SetMinSize(scanTextures->GetBestSize());
    buttonSizer->Add(scanTextures, 0, wxALL, 5);
    optimize = new wxButton(this, wxID_ANY, "Optimize");
    buttonSizer->Add(optimize, 1, wxEXPAND | wxALL, 5);
    mainSizer->Add(buttonSizer, 0, wxEXPAND, 5);

    SetSizer(mainSizer);
    statusBar_ = CreateStatusBar(2, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
    SetStatusFieldWidths(false);
    SetStatusText("Ready!", 0);

    // The content decides the minimum, so no window manager, font or scale can hide a
    // control; the design's size is where it starts when that is larger and fits.
    wxSize start = FromDIP(size == wxDefaultSize ? wxSize(475, 340) : size);
    start.IncTo(FitToContent());
    const int display = wxDisplay::GetFromWindow(this);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    const wxSize room = area.GetSize() - FromDIP(wxSize(32, 64));  // the frame's decorations
    if (start.x > room.x) start.x = std::max(GetMinClientSize().x, room.x);
    if (start.y > room.y) start.y = std::max(GetMinClientSize().y, room.y);
    SetClientSize(start);
    Layout();
    Centre(wxBOTH);
    SetIcons(KelvaneIconBundle());

    Bind(wxEVT_CLOSE_WINDOW, &Optimizer::OnClose, this);
    dirPicker->Bind(wxEVT_DIRPICKER_CHANGED, &Optimizer::OnFolderChanged, this);
    smoothNormals->Bind(wxEVT_CHECKBOX, &Optimizer::OnSmoothNormals, this);
    scanTextures->Bind(wxEVT_BUTTON, &Optimizer::OnScanTextures, this);
    optimize->Bind(wxEVT_BUTTON, &Optimizer::OnOptimize, this);
    statusBar_->Bind(wxEVT_SIZE, &Optimizer::OnStatusBarSize, this);
    // The toolkit knows the controls' true sizes only once they are on the screen.
    Bind(wxEVT_SHOW, &Optimizer::OnShow, this);
    Bind(wxEVT_SIZE, &Optimizer::OnSize, this);
    Bind(wxEVT_DPI_CHANGED, &Optimizer::OnDpiChanged, this);
}

wxSize Optimizer::FitToContent() {
    const wxSize best = GetSizer()->ComputeFittingClientSize(this);
    // As an outer size: the frame's minimum counts its decorations and status bar, which
    // SetMinClientSize leaves out here.
    SetMinSize(ClientToWindowSize(best));
    const wxSize now = GetClientSize();
    if (now.x < best.x || now.y < best.y) SetClientSize(wxSize(std::max(now.x, best.x), std::max(now.y, best.y)));
    return best;
}

void Optimizer::RefitLater() {
    if (fitPending_) return;
    fitPending_ = true;
    CallAfter([this] {
        fitPending_ = false;
        FitToContent();
    });
}

void Optimizer::OnShow(wxShowEvent& event) {
    event.Skip();
    if (event.IsShown()) RefitLater();
}

void Optimizer::OnSize(wxSizeEvent& event) {
    // Also how the frame learns the window manager's decorations, which its minimum counts.
    event.Skip();
    RefitLater();
}

void Optimizer::OnDpiChanged(wxDPIChangedEvent& event) {
    event.Skip();
    RefitLater();
}

wxString Optimizer::ScanStartFolder() const {
    const wxString picked = dirPicker->GetPath();
    return wxFileName::DirExists(picked) ? picked : wxString();
}

Optimizer::~Optimizer() {
    Unbind(wxEVT_CLOSE_WINDOW, &Optimizer::OnClose, this);
    Unbind(wxEVT_SHOW, &Optimizer::OnShow, this);
    Unbind(wxEVT_SIZE, &Optimizer::OnSize, this);
    Unbind(wxEVT_DPI_CHANGED, &Optimizer::OnDpiChanged, this);
    dirPicker->Unbind(wxEVT_DIRPICKER_CHANGED, &Optimizer::OnFolderChanged, this);
    smoothNormals->Unbind(wxEVT_CHECKBOX, &Optimizer::OnSmoothNormals, this);
    scanTextures->Unbind(wxEVT_BUTTON, &Optimizer::OnScanTextures, this);
    optimize->Unbind(wxEVT_BUTTON, &Optimizer::OnOptimize, this);
    statusBar_->Unbind(wxEVT_SIZE, &Optimizer::OnStatusBarSize, this);
    if (auto* app = dynamic_cast<OptimizerApp*>(wxTheApp); app && app->frame == this) app->frame = nullptr;
}

void Optimizer::StartProgress(const wxString& message) {
    if (!progress_.Start()) return;
    SetStatusFieldWidths(true);
    wxRect field;
    statusBar_->GetFieldRect(1, field);
    gauge_ = new wxGauge(statusBar_, wxID_ANY, ProgressTracker::kMax, field.GetPosition(), field.GetSize(),
                         wxGA_HORIZONTAL, wxDefaultValidator, "gauge");
    gaugeText_ = new wxStaticText(statusBar_, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_RIGHT | wxST_NO_AUTORESIZE, "gauge_text");
    if (logLink_) logLink_->Hide();
    PlaceStatusControls();
    SetStatusText(message.empty() ? _("Processing...") : message, 0);
}

void Optimizer::ShowFileCount(size_t done, size_t count) {
    if (!gaugeText_) return;
    gaugeText_->SetLabel(wxString::Format("%zu / %zu", done, count));
    PlaceStatusControls();
}

void Optimizer::PlaceStatusControls() {
    wxRect field;
    if (!statusBar_->GetFieldRect(1, field)) return;
    if (gauge_) {
        wxRect bar = field;
        if (gaugeText_) {
            // Room for the longest count seen so far, and the gauge takes the rest.
            const int textWidth =
                std::min(field.width / 2, std::max(gaugeText_->GetTextExtent("0000 / 0000").x,
                                                   gaugeText_->GetTextExtent(gaugeText_->GetLabel()).x));
            const int textHeight = gaugeText_->GetBestSize().y;
            bar.width = std::max(field.width - textWidth - FromDIP(6), field.width / 2);
            gaugeText_->SetSize(field.GetRight() - textWidth, field.y + (field.height - textHeight) / 2, textWidth,
                                textHeight);
        }
        gauge_->SetSize(bar);
    }
    if (logLink_) {
        const wxSize link = logLink_->GetBestSize();
        logLink_->SetSize(field.x + FromDIP(4), field.y + (field.height - link.y) / 2, std::min(link.x, field.width),
                          link.y);
    }
}

void Optimizer::OnStatusBarSize(wxSizeEvent& event) {
    event.Skip();
    // The status bar's height is part of the minimum and known only from here on.
    RefitLater();
    CallAfter([this] { PlaceStatusControls(); });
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
    if (gaugeText_) gaugeText_->Destroy();
    gaugeText_ = nullptr;
    SetStatusFieldWidths(false);
    if (logLink_) logLink_->Show();
    PlaceStatusControls();
}

void Optimizer::SetStatusFieldWidths(bool running) {
    // During a run field 1 holds the gauge; otherwise at most the log link, and the
    // outcome in field 0 gets the room.
    int widths[] = {-3, -2};
    if (!running) widths[1] = logLink_ ? logLink_->GetBestSize().x + FromDIP(24) : FromDIP(24);
    statusBar_->SetStatusWidths(2, widths);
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
    o.verify = verify->GetValue();
    if (targetSSE->GetValue())
        o.targetGame = TargetGame::SSE;
    else if (targetLE->GetValue())
        o.targetGame = TargetGame::LE;
    return o;
}

void Optimizer::StartWithFolder(const wxString& path) {
    if (wxFileName::DirExists(path)) {
        wxFileName dir = wxFileName::DirName(path);
        dir.MakeAbsolute();
        dirPicker->SetPath(dir.GetPath());
        optimize->Enable();
        return;
    }
    SetStatusText(wxString::Format("Not a folder: %s", path), 0);
}

void Optimizer::OnClose(wxCloseEvent& event) {
    if (!running_) {
        Destroy();
        return;
    }
    if (!event.CanVeto()) {
        // The run in hand still uses this window: it goes once the run has returned.
        runNotCancelled = false;
        closeAfterRun_ = true;
        return;
    }
    event.Veto();
    if (askingToStop_) return;
    if (!runNotCancelled) {
        // Asked once and stopping already: this close is meant, once the run has returned.
        closeAfterRun_ = true;
        return;
    }
    askingToStop_ = true;
    wxMessageDialog ask(this, "A run is under way. Stop it after the file in hand?", "Kelvane",
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    ask.SetYesNoLabels("Stop", "Keep Running");
    const int answer = ask.ShowModal();
    askingToStop_ = false;
    if (answer == wxID_YES && running_) RequestCancel();
}

void Optimizer::OnFolderChanged(wxFileDirPickerEvent& event) {
    ShowBackupFolder();
    if (runNotCancelled || running_) return;
    optimize->Enable(!event.GetPath().empty());
}

std::string Optimizer::BackupFolderFor(const std::string& folder) {
    std::string f = folder;
    while (f.size() > 1 && IsPathSeparator(f.back())) f.pop_back();
    if (f.empty() || (f.size() == 1 && IsPathSeparator(f[0]))) return {};
    return f + " (Kelvane backup)";
}

void Optimizer::ShowBackupFolder() {
    const std::string backup = BackupFolderFor(dirPicker->GetPath().utf8_string());
    const wxString text = backup.empty() ? wxString() : "Backup: " + wxString::FromUTF8(backup);
    backupFolderText->SetLabel(text);
    backupFolderText->SetToolTip(text);
    Layout();
}

void Optimizer::OnSmoothNormals(wxCommandEvent&) {
    const bool on = smoothNormals->GetValue();
    smoothAngle->Enable(on);
    smoothSeamNormals->Enable(on);
}

void Optimizer::BeginRun() {
    running_ = true;
    runNotCancelled = true;
    optimize->SetLabel("Cancel");
    scanTextures->SetLabel("Cancel");
    if (logLink_) logLink_->Hide();
}

void Optimizer::EndRun() {
    optimize->SetLabel("Optimize");
    scanTextures->SetLabel("Scan Textures...");
    runNotCancelled = false;
    running_ = false;
}

void Optimizer::RequestCancel() {
    if (!runNotCancelled) return;
    runNotCancelled = false;
    SetStatusText("Cancelling: the run stops after the file in hand...", 0);
}

void Optimizer::OnOptimize(wxCommandEvent&) {
    if (running_) {
        RequestCancel();
        return;
    }
    BeginRun();
    OptimizerOptions options = CollectOptions();
    const auto started = std::chrono::steady_clock::now();
    const BatchSummary summary = wxGetApp().RunBatch(options);
    const double seconds = SecondsSince(started);
    EndRun();
    if (FinishRun()) return;
    ShowBatchOutcome(summary, seconds, options.writeLog ? OptimizerApp::BatchLogPath() : std::string());
}

void Optimizer::OnScanTextures(wxCommandEvent&) {
    if (running_) {
        RequestCancel();
        return;
    }
    BeginRun();
    const wxString folder = wxDirSelector("Choose the path to scan textures in...", ScanStartFolder(),
                                          wxDD_DEFAULT_STYLE, wxDefaultPosition, this);
    if (folder.empty()) {
        EndRun();
        FinishRun();
        return;
    }
    const bool logWanted = writeLog->GetValue();
    const auto started = std::chrono::steady_clock::now();
    const ScanResult result = wxGetApp().ScanTextures(folder, logWanted);
    const double seconds = SecondsSince(started);
    EndRun();
    if (FinishRun()) return;
    ShowScanOutcome(result, seconds, logWanted ? OptimizerApp::ScanLogPath() : std::string(), folder);
}

void Optimizer::ShowBatchOutcome(const BatchSummary& summary, double seconds, const std::string& logPath) {
    const bool logWritten = !logPath.empty() && !summary.logFailed;
    SetStatusText(wxString::FromUTF8(BatchOutcomeText(summary, seconds, logPath)), 0);
    ShowLogLink(logWritten ? logPath : std::string());
    if (FailedFiles(summary) == 0) return;
    wxMessageDialog dialog(this, wxString::FromUTF8(BatchFailureMessage(summary)), "Kelvane",
                           (logWritten ? wxYES_NO | wxYES_DEFAULT : wxOK) | wxICON_WARNING);
    dialog.SetExtendedMessage(wxString::FromUTF8(BatchFailureDetail(logWritten ? logPath : std::string())));
    if (logWritten) dialog.SetYesNoLabels("Open Log", "Close");
    if (dialog.ShowModal() == wxID_YES) OpenLog(wxString::FromUTF8(logPath));
}

void Optimizer::ShowScanOutcome(const ScanResult& result, double seconds, const std::string& logPath,
                                const wxString& folder) {
    SetStatusText(wxString::FromUTF8(ScanOutcomeText(result, seconds, logPath)), 0);
    ShowLogLink(!logPath.empty() && !result.logFailed ? logPath : std::string());
    if (!result.report.empty()) {
        ScanReportDialog dialog(this, result.report, folder);
        dialog.ShowModal();
    } else if (!result.cancelled) {
        wxMessageBox("No issues were detected.", "Message", wxOK | wxCENTRE, this);
    }
}

void Optimizer::ShowLogLink(const std::string& logPath) {
    lastLog_ = wxString::FromUTF8(logPath);
    if (logPath.empty()) {
        if (logLink_) logLink_->Hide();
        return;
    }
    if (!logLink_) {
        logLink_ = new wxHyperlinkCtrl(statusBar_, wxID_ANY, "Open log", wxEmptyString, wxDefaultPosition,
                                       wxDefaultSize, wxHL_DEFAULT_STYLE, "log_link");
        logLink_->Bind(wxEVT_HYPERLINK, &Optimizer::OnLogLink, this);
    }
    logLink_->SetURL(wxFileName(lastLog_).GetFullPath());
    logLink_->SetToolTip(lastLog_);
    logLink_->Show();
    SetStatusFieldWidths(gauge_ != nullptr);
    PlaceStatusControls();
}

void Optimizer::OnLogLink(wxHyperlinkEvent&) { OpenLog(lastLog_); }  // handled: no browser is started

void Optimizer::OpenLog(const wxString& path) {
    if (!openFile || !openFile(path)) SetStatusText(wxString::Format("The log could not be opened: %s", path), 0);
}

bool Optimizer::FinishRun() {
    if (!closeAfterRun_) return false;
    Destroy();
    return true;
}

}  // namespace kelvane

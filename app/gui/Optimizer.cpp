/*
 * Builds the main window and starts the conversion, the texture scan and the texture fix from it,
 * one at a time. A start method turns the controls into a plan or settings, calls BeginRun and
 * hands the work to run_, whose thread fills the matching result member. Wake-ups return to the
 * window's thread as OnRunNews, which moves rows and progress into the controls at a limited rate.
 * When the work has finished it joins the thread, and only then does EndRun read the result.
 * running_ guards the handlers throughout, and the wxConfig store carries the choices to the next
 * start.
 */
#include "gui/Optimizer.h"

#include <wx/clipbrd.h>
#include <wx/config.h>
#include <wx/dirdlg.h>
#include <wx/display.h>
#include <wx/dnd.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/iconbndl.h>
#include <wx/intl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/msgdlg.h>
#include <wx/mstream.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "KelvaneIcons.h"
#include "core/Platform.h"
#include "core/LogFile.h"
#include "core/SafeSave.h"
#include "gui/OptimizerApp.h"
#include "gui/RestoreDialog.h"
#include "gui/RunOutcome.h"
#include "gui/ScanReport.h"

namespace kelvane {
namespace {

namespace fs = std::filesystem;

// Remember and LoadSettings both stop at this number, so the store uses the keys /Folders/0 to
// /Folders/9.
constexpr size_t kHistorySize = 10;

/// `label` with the mnemonic put before the first `letter` in it.
wxString WithMnemonic(const char* label, char letter) {
    wxString text = wxString::FromUTF8(label);
    // The search is case-sensitive: 'e' in "Keep" is found at 1 and gives "K&eep". A letter the
    // label lacks leaves the text without a mnemonic.
    const int at = text.Find(letter);
    if (at != wxNOT_FOUND) text.insert(static_cast<size_t>(at), "&");
    return text;
}

/// A check box with the label, tooltip and default the options table gives `key`.
wxCheckBox* OptionCheckBox(wxWindow* parent, const char* key, char mnemonic) {
    const OptionInfo& option = FindOption(key);
    auto* box = new wxCheckBox(parent, wxID_ANY, WithMnemonic(option.label, mnemonic));
    box->SetValue(option.defaultValue != 0);
    // Tests the first character: an empty tooltip in the table sets none on the control.
    if (*option.tooltip) box->SetToolTip(wxString::FromUTF8(option.tooltip));
    return box;
}

/// The radio button of choice `index` of the option `key`, on when it is the default.
wxRadioButton* OptionRadioButton(wxWindow* parent, const char* key, int32_t index, long style, char mnemonic) {
    const OptionInfo& option = FindOption(key);
    // `index` must be within the option's choices. The callers pass TargetGame values, so the
    // table has to list the choices in the order of that enum.
    const OptionChoice& choice = option.choices[static_cast<size_t>(index)];
    auto* button = new wxRadioButton(parent, wxID_ANY, WithMnemonic(choice.label, mnemonic), wxDefaultPosition,
                                     wxDefaultSize, style);
    if (index == option.defaultValue) button->SetValue(true);
    if (*choice.tooltip) button->SetToolTip(wxString::FromUTF8(choice.tooltip));
    return button;
}

/// The head-part choice: its three values, each with what it does in the tooltip.
wxChoice* HeadPartsChoice(wxWindow* parent) {
    const OptionInfo& option = FindOption("headParts");
    // The entries are added in table order, because CollectOptions and ApplyOptions convert
    // between the selected position and HeadPartsMode with a plain cast.
    auto* choice = new wxChoice(parent, wxID_ANY);
    wxString tip = wxString::FromUTF8(option.tooltip);
    for (const OptionChoice& c : option.choices) {
        choice->Append(wxString::FromUTF8(c.label));
        tip += "\n" + wxString::FromUTF8(c.label) + ": " + wxString::FromUTF8(c.tooltip);
    }
    choice->SetSelection(option.defaultValue);
    choice->SetToolTip(tip);
    return choice;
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
        // An image that cannot be decoded is left out, and the bundle goes on with the other
        // sizes.
        if (!image.IsOk()) continue;
        wxIcon icon;
        icon.CopyFromBitmap(wxBitmap(image));
        bundle.AddIcon(icon);
    }
    return bundle;
#endif
}

/// A folder dropped on the window fills the folder field.
class FolderDrop : public wxFileDropTarget {
public:
    explicit FolderDrop(Optimizer& frame) : frame_(frame) {}
    bool OnDropFiles(wxCoord, wxCoord, const wxArrayString& paths) override { return frame_.DropFolders(paths); }

private:
    Optimizer& frame_;
};

enum MenuIds {
    // Numbered above wxID_HIGHEST so that they cannot collide with the stock ids, such as
    // wxID_OPEN, used in the same menus.
    kMenuResetSettings = wxID_HIGHEST + 1,
    kMenuRestore,
    kMenuSaveReport,
    kMenuScan,
};

// In the order of FileFilter: OnFilter and UpdateFilterLabels cast the position in this array to
// the enum.
const char* const kFilterLabels[] = {"&All", "Converted", "Unchanged", "Skipped", "Faile&d"};

/// A temporary file name for a run's report.
std::string TemporaryReportPath() {
    // The process id keeps two running programs apart and the serial keeps one program's runs
    // apart, so each run gets a file name of its own.
    static int serial = 0;
    std::error_code ec;
    const fs::path dir = fs::temp_directory_path(ec);
    const std::string name =
        "kelvane-report-" + std::to_string(wxGetProcessId()) + "-" + std::to_string(++serial) + ".json";
    // When the system names no temporary folder, the report goes to the working directory.
    return PathToUtf8((ec ? fs::path(".") : dir) / name);
}

}  // namespace

// The function given to run_ is called on the run's thread, where controls must not be touched, so
// it only queues OnRunNews for the window's own thread. The frame is created at the default size;
// `size` is applied near the end, once the content's needs are known.
Optimizer::Optimizer(wxWindow* parent, wxWindowID id, const wxString& title, const wxPoint& pos, const wxSize& size,
                     long style)
    : wxFrame(parent, id, title, pos, wxDefaultSize, style), run_([this] { CallAfter([this] { OnRunNews(); }); }) {
    // This timer picks up news that OnRunNews held back because it came too soon after the last.
    newsTimer_.SetOwner(this);
    Bind(
        wxEVT_TIMER, [this](wxTimerEvent&) { OnRunNews(); }, newsTimer_.GetId());
    SetBackgroundColour(wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));
    BuildMenus();

    auto* mainSizer = new wxBoxSizer(wxVERTICAL);

    // The folder: typed, picked, dropped, or taken from the history.
    auto* folderSizer = new wxBoxSizer(wxHORIZONTAL);
    auto* folderLabel = new wxStaticText(this, wxID_ANY, "&Folder:");
    folderSizer->Add(folderLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    folderBox = new wxComboBox(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                               wxTE_PROCESS_ENTER, wxDefaultValidator, "folder");
    folderBox->SetToolTip(
        "The mod's folder of meshes: typed, chosen with \"Browse...\", dropped on the window, or one used "
        "before from the list. Return starts \"Optimize\".");
    folderSizer->Add(folderBox, 1, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    browse = new wxButton(this, wxID_ANY, "&Browse...");
    browse->SetToolTip("Chooses the folder in a dialog.");
    folderSizer->Add(browse, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    subDirs = OptionCheckBox(this, "subDirs", 'u');
    folderSizer->Add(subDirs, 0, wxALL | wxALIGN_CENTER_VERTICAL, 5);
    mainSizer->Add(folderSizer, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 5);

    // What is done to each mesh, and the extras beside it.
    auto* boxes = new wxBoxSizer(wxHORIZONTAL);
    auto* optionsSizer = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Options"), wxVERTICAL);
    wxStaticBox* optionsBox = optionsSizer->GetStaticBox();
    auto* optionsGrid = new wxFlexGridSizer(0, 2, 0, 0);
    optionsGrid->AddGrowableCol(1);
    auto* headLabel = new wxStaticText(optionsBox, wxID_ANY, "&Head Parts:");
    optionsGrid->Add(headLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
    headParts = HeadPartsChoice(optionsBox);
    headLabel->SetToolTip(headParts->GetToolTipText());
    optionsGrid->Add(headParts, 0, wxALL | wxEXPAND, 4);
    cleanSkinning = OptionCheckBox(optionsBox, "cleanSkinning", 'C');
    optionsGrid->Add(cleanSkinning, 0, wxALL, 4);
    calcBounds = OptionCheckBox(optionsBox, "calcBounds", 'n');
    optionsGrid->Add(calcBounds, 0, wxALL, 4);
    removeParallax = OptionCheckBox(optionsBox, "removeParallax", 'x');
    optionsGrid->Add(removeParallax, 0, wxALL, 4);
    verify = OptionCheckBox(optionsBox, "verify", 'v');
    optionsGrid->Add(verify, 0, wxALL, 4);
    optionsSizer->Add(optionsGrid, 1, wxEXPAND);
    boxes->Add(optionsSizer, 1, wxEXPAND | wxALL, 5);

    auto* extrasSizer =
        new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Extras - don't blindly use for everything"), wxVERTICAL);
    wxStaticBox* extrasBox = extrasSizer->GetStaticBox();
    smoothNormals = OptionCheckBox(extrasBox, "smoothNormals", 'm');
    extrasSizer->Add(smoothNormals, 0, wxALL, 4);
    auto* angleSizer = new wxBoxSizer(wxHORIZONTAL);
    // The spin control takes its limits from the option itself, the same kind of limits
    // LoadSettings checks stored values against.
    const OptionInfo& angle = FindOption("smoothAngle");
    auto* angleLabel = new wxStaticText(extrasBox, wxID_ANY, WithMnemonic(angle.label, 'g'));
    angleSizer->Add(angleLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
    smoothAngle = new wxSpinCtrl(extrasBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxSP_ARROW_KEYS,
                                 angle.min, angle.max, angle.defaultValue, "wxSpinCtrl");
    if (*angle.tooltip) {
        smoothAngle->SetToolTip(wxString::FromUTF8(angle.tooltip));
        angleLabel->SetToolTip(wxString::FromUTF8(angle.tooltip));
    }
    angleSizer->Add(smoothAngle, 0, wxALL, 4);
    extrasSizer->Add(angleSizer, 0, wxLEFT, 16);
    smoothSeamNormals = OptionCheckBox(extrasBox, "smoothSeamNormals", 'e');
    extrasSizer->Add(smoothSeamNormals, 0, wxALL | wxLEFT, 4);
    boxes->Add(extrasSizer, 1, wxEXPAND | wxTOP | wxBOTTOM | wxRIGHT, 5);
    mainSizer->Add(boxes, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

    // How the run writes.
    auto* writingSizer = new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, "Writing"), wxVERTICAL);
    wxStaticBox* writingBox = writingSizer->GetStaticBox();
    auto* rowA = new wxBoxSizer(wxHORIZONTAL);
    preview = OptionCheckBox(writingBox, "preview", 'P');
    rowA->Add(preview, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
    // The backup and output choices are not in the options table: they travel in WindowRunRequest
    // and are stored under /Writing, so loading, saving and resetting name them one by one.
    keepBackup = new wxCheckBox(writingBox, wxID_ANY, "Keep a bac&kup");
    keepBackup->SetValue(true);
    keepBackup->SetToolTip(
        "Copies each original to the backup folder beside the mod before it is rewritten; \"Restore Backup...\" "
        "puts them back.");
    rowA->Add(keepBackup, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
    // A long path is shortened in the middle to the room the row has; the tooltip holds it whole.
    backupFolderText = new wxStaticText(writingBox, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                        wxST_ELLIPSIZE_MIDDLE | wxST_NO_AUTORESIZE);
    // With its own text as the minimum, a long path would widen the window's minimum through
    // FitToContent.
    backupFolderText->SetMinSize(wxSize(1, -1));
    rowA->Add(backupFolderText, 1, wxALL | wxALIGN_CENTER_VERTICAL, 4);
    writingSizer->Add(rowA, 0, wxEXPAND);
    auto* rowB = new wxBoxSizer(wxHORIZONTAL);
    useOutput = new wxCheckBox(writingBox, wxID_ANY, "Write &into another folder:");
    useOutput->SetToolTip(
        "Writes the converted mod into the folder chosen here, with the same relative paths, and copies its other "
        "files, so that folder is a complete mod; the mod's own folder is left as it is.");
    rowB->Add(useOutput, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
    outputPicker =
        new wxDirPickerCtrl(writingBox, wxID_ANY, wxEmptyString, "Choose the folder to write into", wxDefaultPosition,
                            wxDefaultSize, wxDIRP_USE_TEXTCTRL, wxDefaultValidator, "output_folder");
    outputPicker->SetToolTip("The folder the converted mod is written into.");
    rowB->Add(outputPicker, 1, wxALL | wxALIGN_CENTER_VERTICAL, 4);
    writingSizer->Add(rowB, 0, wxEXPAND);
    auto* rowC = new wxBoxSizer(wxHORIZONTAL);
    force = OptionCheckBox(writingBox, "force", 'y');
    rowC->Add(force, 0, wxALL, 4);
    keepLinks = OptionCheckBox(writingBox, "keepLinks", 'h');
    rowC->Add(keepLinks, 0, wxALL, 4);
    writeLog = OptionCheckBox(writingBox, "writeLog", 'W');
    rowC->Add(writeLog, 0, wxALL, 4);
    rowC->AddStretchSpacer(1);
    auto* targetLabel = new wxStaticText(writingBox, wxID_ANY, "Target:");
    rowC->Add(targetLabel, 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
    // wxRB_GROUP starts a new group and the button after it joins, so choosing one target clears
    // the other.
    targetSSE = OptionRadioButton(writingBox, "targetGame", static_cast<int32_t>(TargetGame::SSE), wxRB_GROUP, 'S');
    rowC->Add(targetSSE, 0, wxALL, 4);
    targetLE = OptionRadioButton(writingBox, "targetGame", static_cast<int32_t>(TargetGame::LE), 0, 'L');
    rowC->Add(targetLE, 0, wxALL, 4);
    writingSizer->Add(rowC, 0, wxEXPAND);
    mainSizer->Add(writingSizer, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);

    auto* buttonSizer = new wxBoxSizer(wxHORIZONTAL);
    scanTextures = new wxButton(this, wxID_ANY, "Scan &Textures");
    scanTextures->SetToolTip(
        "Lists the DDS and TGA textures under the folder that the Special Edition may fail to load; changes no "
        "file.");
    buttonSizer->Add(scanTextures, 0, wxALL, 5);
    fixTextures = new wxButton(this, wxID_ANY, "&Fix Textures");
    fixTextures->SetToolTip(
        "Fixes what the scan found, losing nothing: legacy formats to their lossless form, TGA to DDS with the "
        "meshes pointed at it. Honours \"Preview\", \"Keep a backup\" and the output folder.");
    // Shown by EndRun once a complete scan has found issues. The sizer gives a hidden control no
    // room.
    fixTextures->Hide();
    buttonSizer->Add(fixTextures, 0, wxALL, 5);
    restore = new wxButton(this, wxID_ANY, "&Restore Backup...");
    restore->SetToolTip("Shows what a backup folder would put back and what changed since, then puts it back.");
    buttonSizer->Add(restore, 0, wxALL, 5);
    optimize = new wxButton(this, wxID_ANY, "&Optimize");
    optimize->SetToolTip(
        "Converts every mesh under the folder for the target edition with the options above, several files at a "
        "time. Reads \"Cancel\" during a run: the files in hand are finished, the others stay as they are.");
    // It reads "Cancel" during a run: it keeps the width of its longer label.
    buttonSizer->Add(optimize, 1, wxEXPAND | wxALL, 5);
    mainSizer->Add(buttonSizer, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);

    // The outcome, then every file.
    outcome = new wxStaticText(this, wxID_ANY,
                               "Choose the mod's folder of meshes (type it, \"Browse...\" or drop it on the window), "
                               "pick the options and the target, then \"Optimize\".",
                               wxDefaultPosition, wxDefaultSize, 0, "outcome");
    mainSizer->Add(outcome, 0, wxEXPAND | wxLEFT | wxRIGHT | wxTOP, 10);
    auto* filterSizer = new wxBoxSizer(wxHORIZONTAL);
    // The first button opens the radio group and the other four join it.
    for (size_t i = 0; i < std::size(filters); ++i) {
        filters[i] = new wxRadioButton(this, wxID_ANY, kFilterLabels[i], wxDefaultPosition, wxDefaultSize,
                                       i == 0 ? wxRB_GROUP : 0);
        filters[i]->SetToolTip("Shows only these files of the list.");
        filterSizer->Add(filters[i], 0, wxALL | wxALIGN_CENTER_VERTICAL, 4);
    }
    filters[0]->SetValue(true);
    filterSizer->AddStretchSpacer(1);
    copyRows = new wxButton(this, wxID_COPY, "Copy");
    copyRows->SetToolTip("Copies the selected rows (file, outcome, reason) to the clipboard; Ctrl+C in the list too.");
    filterSizer->Add(copyRows, 0, wxALL, 4);
    saveReport = new wxButton(this, wxID_ANY, "Save Report...");
    saveReport->SetToolTip(
        "Saves every file of the last run and the run's totals as the JSON report `kelvane-cli optimize --report` "
        "writes.");
    filterSizer->Add(saveReport, 0, wxALL, 4);
    mainSizer->Add(filterSizer, 0, wxEXPAND | wxLEFT | wxRIGHT, 5);
    fileList = new FileListView(this);
    fileList->SetMinSize(FromDIP(wxSize(200, 110)));
    mainSizer->Add(fileList, 1, wxEXPAND | wxLEFT | wxRIGHT | wxBOTTOM, 10);

    // The controls UpdateControls switches off for the length of a run. An option control left out
    // of this list would stay open to changes while a run goes on. The buttons that follow rules
    // of their own are handled there one by one.
    optionControls_ = {folderBox,      browse,    subDirs,       headParts,   cleanSkinning,     calcBounds,
                       removeParallax, verify,    smoothNormals, smoothAngle, smoothSeamNormals, preview,
                       keepBackup,     useOutput, outputPicker,  force,       keepLinks,         writeLog,
                       targetSSE,      targetLE,  restore};

    // Wrapped before anything is measured: as one line, this text would set the window's minimum
    // width.
    outcome->Wrap(FromDIP(600));
    SetSizer(mainSizer);
    // Field 0 carries the messages; field 1 holds the gauge during a run and the log link after
    // it.
    statusBar_ = CreateStatusBar(2, wxSTB_DEFAULT_STYLE, wxID_ANY, "status_line");
    SetStatusFieldWidths(false);
    SetStatusText("Ready!", 0);
    SetDropTarget(new FolderDrop(*this));

    // Needs every control to exist. It fills the folder field with ChangeValue, which sends no
    // event, so the calls after it bring the button states and the backup path into line.
    LoadSettings();
    UpdateControls();
    ShowBackupFolder();
    UpdateFilterLabels();
    saveReport->Enable(false);

    // The content decides the minimum, so no window manager, font or scale can hide a
    // control; the design's size is where it starts when that is larger and fits, unless
    // the window was left at another size and place last time.
    wxConfigBase* config = wxConfigBase::Get();
    wxSize start = FromDIP(size == wxDefaultSize ? wxSize(475, 340) : size);
    // IncTo raises each dimension by itself: at normal scale, 475 x 340 against a content of 600 x
    // 300 gives 600 x 340.
    start.IncTo(FitToContent());
    const int display = wxDisplay::GetFromWindow(this);
    const wxRect area = wxDisplay(display == wxNOT_FOUND ? 0u : static_cast<unsigned>(display)).GetClientArea();
    // At normal scale, a screen area of 1920 x 1040 leaves 1888 x 976 for the client area.
    const wxSize room = area.GetSize() - FromDIP(wxSize(32, 64));  // the frame's decorations
    long w = 0, h = 0, x = 0, y = 0;
    bool placed = false;
    // Both numbers must be there; with one missing, the design's size stands.
    if (config && config->Read("/Window/Width", &w) && config->Read("/Window/Height", &h)) {
        // The size left last time, never below what the content needs.
        start = wxSize(static_cast<int>(w), static_cast<int>(h));
        start.IncTo(GetMinClientSize());
        // A position counts only when both coordinates are stored. The screen test further down
        // looks 40 to the right and 20 down from it, so a corner slightly off the edge, such as x
        // = -8, can still pass.
        placed = config->Read("/Window/X", &x) && config->Read("/Window/Y", &y);
    }
    // Too large a window is cut to the screen but not below its content: a width of 2000 with room
    // for 1888 and a minimum of 600 becomes 1888, while a minimum of 1900 would win over the room.
    if (start.x > room.x) start.x = std::max(GetMinClientSize().x, room.x);
    if (start.y > room.y) start.y = std::max(GetMinClientSize().y, room.y);
    SetClientSize(start);
    Layout();
    // A place kept from last time is used only when the window is then on a screen.
    if (placed && wxDisplay::GetFromPoint(wxPoint(static_cast<int>(x) + 40, static_cast<int>(y) + 20)) != wxNOT_FOUND)
        Move(static_cast<int>(x), static_cast<int>(y));
    else
        Centre(wxBOTH);
    SetIcons(KelvaneIconBundle());

    // The handlers are connected after the settings are loaded and the first size is set, so none
    // of them runs on a half-built window.
    Bind(wxEVT_CLOSE_WINDOW, &Optimizer::OnClose, this);
    folderBox->Bind(wxEVT_TEXT, &Optimizer::OnFolderText, this);
    // Picking an entry from the list has an event of its own, apart from typing.
    folderBox->Bind(wxEVT_COMBOBOX, &Optimizer::OnFolderText, this);
    // Arrives because the box has wxTE_PROCESS_ENTER. The box is disabled during a run, so Return
    // cannot reach the part of OnOptimize that cancels.
    folderBox->Bind(wxEVT_TEXT_ENTER, &Optimizer::OnOptimize, this);
    browse->Bind(wxEVT_BUTTON, &Optimizer::OnBrowse, this);
    smoothNormals->Bind(wxEVT_CHECKBOX, &Optimizer::OnSmoothNormals, this);
    preview->Bind(wxEVT_CHECKBOX, &Optimizer::OnWritingChoice, this);
    useOutput->Bind(wxEVT_CHECKBOX, &Optimizer::OnWritingChoice, this);
    keepBackup->Bind(wxEVT_CHECKBOX, &Optimizer::OnWritingChoice, this);
    outputPicker->Bind(wxEVT_DIRPICKER_CHANGED, [this](wxFileDirPickerEvent&) { UpdateControls(); });
    scanTextures->Bind(wxEVT_BUTTON, &Optimizer::OnScanTextures, this);
    fixTextures->Bind(wxEVT_BUTTON, &Optimizer::OnFixTextures, this);
    restore->Bind(wxEVT_BUTTON, &Optimizer::OnRestore, this);
    optimize->Bind(wxEVT_BUTTON, &Optimizer::OnOptimize, this);
    for (wxRadioButton* filter : filters) filter->Bind(wxEVT_RADIOBUTTON, &Optimizer::OnFilter, this);
    copyRows->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { CopySelectedRows(); });
    saveReport->Bind(wxEVT_BUTTON, &Optimizer::OnSaveReport, this);
    // Keys other than Ctrl+C are skipped on to the list, which needs them for moving and
    // selecting.
    fileList->Bind(wxEVT_KEY_DOWN, [this](wxKeyEvent& e) {
        if (e.GetKeyCode() == 'C' && e.ControlDown())
            CopySelectedRows();
        else
            e.Skip();
    });
    statusBar_->Bind(wxEVT_SIZE, &Optimizer::OnStatusBarSize, this);
    // The toolkit knows the controls' true sizes only once they are on the screen.
    Bind(wxEVT_SHOW, &Optimizer::OnShow, this);
    Bind(wxEVT_SIZE, &Optimizer::OnSize, this);
    Bind(wxEVT_DPI_CHANGED, &Optimizer::OnDpiChanged, this);
}

// Connects the menu items to the same handlers as the buttons. The items are not disabled during a
// run, so each handler has to test running_ itself; a new item needs the same care.
void Optimizer::BuildMenus() {
    auto* file = new wxMenu;
    file->Append(wxID_OPEN, "&Choose Folder...\tCtrl+O", "Chooses the mod's folder.");
    file->Append(kMenuScan, "Scan &Textures", "Lists the textures the Special Edition may reject.");
    file->Append(kMenuRestore, "&Restore Backup...", "Puts back the originals a backup folder holds.");
    file->Append(kMenuSaveReport, "Save Re&port...\tCtrl+S", "Saves the last run's report (JSON).");
    file->AppendSeparator();
    file->Append(wxID_EXIT, "&Quit\tCtrl+Q");
    auto* settings = new wxMenu;
    settings->Append(kMenuResetSettings, "&Reset to Defaults",
                     "Forgets the folders, options and window size kept from earlier starts.");
    auto* help = new wxMenu;
    help->Append(wxID_ABOUT, "&About Kelvane");
    auto* bar = new wxMenuBar;
    bar->Append(file, "&File");
    bar->Append(settings, "&Settings");
    bar->Append(help, "&Help");
    SetMenuBar(bar);
    Bind(wxEVT_MENU, &Optimizer::OnBrowse, this, wxID_OPEN);
    Bind(wxEVT_MENU, &Optimizer::OnScanTextures, this, kMenuScan);
    Bind(wxEVT_MENU, &Optimizer::OnRestore, this, kMenuRestore);
    Bind(wxEVT_MENU, &Optimizer::OnSaveReport, this, kMenuSaveReport);
    // Goes through Close, so quitting from the menu gets the same question and the same saving of
    // settings as closing the window.
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { Close(); }, wxID_EXIT);
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            if (!running_) ResetSettings();
        },
        kMenuResetSettings);
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            wxMessageBox(wxString("Kelvane ") + kKelvaneVersion +
                             "\n\nConverts Skyrim NIF meshes between the first release and the Special Edition.\n"
                             "Licence: MIT.",
                         "About Kelvane", wxOK | wxICON_INFORMATION, this);
        },
        wxID_ABOUT);
}

// Measures what the content needs, makes that the window's minimum and returns it as a client
// size. The window is only ever grown here: with 500 x 400 now and 600 x 300 needed, it becomes
// 600 x 400.
wxSize Optimizer::FitToContent() {
    const wxSize best = GetSizer()->ComputeFittingClientSize(this);
    // As an outer size: the frame's minimum counts its decorations and status bar, which
    // SetMinClientSize leaves out here.
    SetMinSize(ClientToWindowSize(best));
    const wxSize now = GetClientSize();
    if (now.x < best.x || now.y < best.y) SetClientSize(wxSize(std::max(now.x, best.x), std::max(now.y, best.y)));
    return best;
}

// Joins several requests into one measurement after the current events. The flag is cleared before
// FitToContent, so a resize made there can ask again; that ends by itself, because FitToContent
// leaves a window that is large enough at its size.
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
    // Put off until the new layout is in place. The 24 units leave room for the margins the sizer
    // keeps on both sides of the text.
    if (outcome && !outcome->GetLabel().empty()) CallAfter([this] { outcome->Wrap(GetClientSize().x - FromDIP(24)); });
}

void Optimizer::OnDpiChanged(wxDPIChangedEvent& event) {
    event.Skip();
    RefitLater();
}

Optimizer::~Optimizer() {
    // The run's thread posts to this window: it ends first.
    run_.Cancel();
    run_.Join();
    // The report lives in a temporary file until the next run or the end of this window; "Save
    // Report..." makes the lasting copy.
    if (!reportFile_.empty()) RemoveFile(reportFile_);
    // The application's pointer is cleared only when it points at this window, so that a second
    // window's entry is left alone.
    if (auto* app = dynamic_cast<OptimizerApp*>(wxTheApp); app && app->frame == this) app->frame = nullptr;
}

// Makes the gauge and the count in the status bar when progress_ agrees to start; otherwise the
// controls already there are kept. EndProgress is the counterpart that removes them.
void Optimizer::StartProgress(const wxString& message) {
    if (!progress_.Start()) return;
    SetStatusFieldWidths(true);
    wxRect field;
    // Read after the widths have changed: before that, field 1 is only as wide as the log link
    // needs.
    statusBar_->GetFieldRect(1, field);
    gauge_ = new wxGauge(statusBar_, wxID_ANY, ProgressTracker::kMax, field.GetPosition(), field.GetSize(),
                         wxGA_HORIZONTAL, wxDefaultValidator, "gauge");
    gaugeText_ = new wxStaticText(statusBar_, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                  wxALIGN_RIGHT | wxST_NO_AUTORESIZE, "gauge_text");
    if (logLink_) logLink_->Hide();
    PlaceStatusControls();
    SetStatusText(message.empty() ? _("Processing...") : message, 0);
}

// Does nothing outside a run, when the text control does not exist. A longer count needs more
// room, so the controls are placed again.
void Optimizer::ShowFileCount(size_t done, size_t count) {
    if (!gaugeText_) return;
    gaugeText_->SetLabel(wxString::Format("%zu / %zu", done, count));
    PlaceStatusControls();
}

// A status bar does not lay out its children, so the gauge, the count and the log link are put
// into field 1 by hand whenever the bar, a text or the set of controls changes.
void Optimizer::PlaceStatusControls() {
    wxRect field;
    if (!statusBar_->GetFieldRect(1, field)) return;
    if (gauge_) {
        wxRect bar = field;
        if (gaugeText_) {
            // Room for the longest count seen so far, and the gauge takes the rest.
            const int textWidth =
                std::min(field.width / 2, std::max(gaugeText_->GetTextExtent("00000 / 00000").x,
                                                   gaugeText_->GetTextExtent(gaugeText_->GetLabel()).x));
            const int textHeight = gaugeText_->GetBestSize().y;
            // With a field 300 wide, a text of 80 and a gap of 6, the gauge gets 214. With a field
            // of 100, the text is held to 50 and the gauge keeps its half, 50.
            bar.width = std::max(field.width - textWidth - FromDIP(6), field.width / 2);
            gaugeText_->SetSize(field.GetRight() - textWidth, field.y + (field.height - textHeight) / 2, textWidth,
                                textHeight);
        }
        gauge_->SetSize(bar);
    }
    if (logLink_) {
        const wxSize link = logLink_->GetBestSize();
        // The link is cut to the field's width, so it cannot run over the edge of a narrow bar.
        logLink_->SetSize(field.x + FromDIP(4), field.y + (field.height - link.y) / 2, std::min(link.x, field.width),
                          link.y);
    }
}

void Optimizer::OnStatusBarSize(wxSizeEvent& event) {
    event.Skip();
    // The status bar's height is part of the minimum and known only from here on.
    RefitLater();
    // Queued so that the bar handles its own resize first; the field's rectangle would otherwise
    // be the old one.
    CallAfter([this] { PlaceStatusControls(); });
}

// progress_ decides whether a report is worth showing. When it gives no value, the status text
// stays as it was, along with the gauge.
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
    // While progress_ is still active the gauge stays, and only its value has changed.
    if (progress_.Active()) return;
    SetStatusText(message.empty() ? _("Ready!") : message, 0);
    if (gauge_) gauge_->Destroy();
    // Set to null at once, because PlaceStatusControls, ShowFileCount and ShowLogLink take a set
    // pointer as a sign that the control exists.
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
    // Negative widths are shares and positive ones are pixels: -3 and -2 divide a bar of 1000 into
    // about 600 and 400, while a link 60 wide takes 84 at normal scale and field 0 gets the rest.
    if (!running) widths[1] = logLink_ ? logLink_->GetBestSize().x + FromDIP(24) : FromDIP(24);
    statusBar_->SetStatusWidths(2, widths);
}

// ---- Options and settings -------------------------------------------------------------

wxString Optimizer::Folder() const { return folderBox->GetValue().Strip(wxString::both); }

// ChangeValue sends no text event, so what OnFolderText would do is done here. Setting the box
// directly would leave the buttons and the backup path on the old folder.
void Optimizer::SetFolder(const wxString& path) {
    folderBox->ChangeValue(path);
    UpdateControls();
    ShowBackupFolder();
}

OptimizerOptions Optimizer::CollectOptions() const {
    OptimizerOptions o;
    o.folder = Folder().utf8_string();
    o.subDirs = subDirs->GetValue();
    o.smoothNormals = smoothNormals->GetValue();
    o.smoothAngle = smoothAngle->GetValue();
    o.smoothSeamNormals = smoothSeamNormals->GetValue();
    const int head = headParts->GetSelection();
    // The position in the list is the enum's value; no selection counts as Auto.
    o.headParts = head == wxNOT_FOUND ? HeadPartsMode::Auto : static_cast<HeadPartsMode>(head);
    o.removeParallax = removeParallax->GetValue();
    o.cleanSkinning = cleanSkinning->GetValue();
    o.calcBounds = calcBounds->GetValue();
    o.writeLog = writeLog->GetValue();
    o.preview = preview->GetValue();
    o.verify = verify->GetValue();
    o.force = force->GetValue();
    o.keepLinks = keepLinks->GetValue();
    if (targetSSE->GetValue())
        o.targetGame = TargetGame::SSE;
    else if (targetLE->GetValue())
        o.targetGame = TargetGame::LE;
    return o;
}

// Shows `o` in the controls, all but its folder. Setting values from code sends no events, so
// UpdateControls follows to enable what depends on them.
void Optimizer::ApplyOptions(const OptimizerOptions& o) {
    subDirs->SetValue(o.subDirs);
    smoothNormals->SetValue(o.smoothNormals);
    smoothAngle->SetValue(o.smoothAngle);
    smoothSeamNormals->SetValue(o.smoothSeamNormals);
    headParts->SetSelection(static_cast<int>(o.headParts));
    removeParallax->SetValue(o.removeParallax);
    cleanSkinning->SetValue(o.cleanSkinning);
    calcBounds->SetValue(o.calcBounds);
    writeLog->SetValue(o.writeLog);
    preview->SetValue(o.preview);
    verify->SetValue(o.verify);
    force->SetValue(o.force);
    keepLinks->SetValue(o.keepLinks);
    (o.targetGame == TargetGame::LE ? targetLE : targetSSE)->SetValue(true);
    UpdateControls();
}

WindowRunRequest Optimizer::CollectRequest() const {
    WindowRunRequest r;
    r.options = CollectOptions();
    r.keepBackup = keepBackup->GetValue();
    // A path left in the picker does not count while the box is unticked.
    if (useOutput->GetValue()) r.outputDir = outputPicker->GetPath().utf8_string();
    r.jobs = jobs;
    return r;
}

// Starts from the default options and replaces those the store has a valid value for, so a missing
// key or a new option keeps its default.
void Optimizer::LoadSettings() {
    wxConfigBase* config = wxConfigBase::Get();
    if (!config) return;
    OptimizerOptions o;
    for (const OptionInfo& info : OptionTable()) {
        long value = 0;
        if (!config->Read(wxString("/Options/") + info.key, &value)) continue;
        if (value < info.min || value > info.max) continue;  // a hand-edited store keeps the default
        info.Set(o, static_cast<int32_t>(value));
    }
    ApplyOptions(o);
    bool flag = true;
    if (config->Read("/Writing/KeepBackup", &flag)) keepBackup->SetValue(flag);
    flag = false;
    if (config->Read("/Writing/UseOutput", &flag)) useOutput->SetValue(flag);
    wxString text;
    if (config->Read("/Writing/OutputFolder", &text)) outputPicker->SetPath(text);
    history_.clear();
    for (size_t i = 0; i < kHistorySize; ++i) {
        // The history ends at the first missing or empty entry; anything numbered after a gap is
        // not read.
        if (!config->Read(wxString::Format("/Folders/%zu", i), &text) || text.empty()) break;
        history_.push_back(text);
    }
    folderBox->Set(wxArrayString(history_.size(), history_.data()));
    // The front entry is the folder used last, and it becomes the one to start with.
    if (!history_.empty()) folderBox->ChangeValue(history_.front());
}

void Optimizer::SaveSettings() {
    wxConfigBase* config = wxConfigBase::Get();
    if (!config) return;
    const OptimizerOptions o = CollectOptions();
    for (const OptionInfo& info : OptionTable()) config->Write(wxString("/Options/") + info.key, long{info.Get(o)});
    config->Write("/Writing/KeepBackup", keepBackup->GetValue());
    config->Write("/Writing/UseOutput", useOutput->GetValue());
    config->Write("/Writing/OutputFolder", outputPicker->GetPath());
    // Without this, a shorter history would leave old keys behind: three stored and one written
    // now would bring /Folders/1 and /Folders/2 back at the next start.
    config->DeleteGroup("/Folders");
    for (size_t i = 0; i < history_.size(); ++i) config->Write(wxString::Format("/Folders/%zu", i), history_[i]);
    // A minimized or maximized window has no size worth returning to, so the values stored earlier
    // stay.
    if (!IsIconized() && !IsMaximized()) {
        const wxPoint at = GetPosition();
        // The client size, because the constructor restores it with SetClientSize. Storing the
        // outer size would make the window grow by its decorations at each start.
        const wxSize size = GetClientSize();
        config->Write("/Window/X", long{at.x});
        config->Write("/Window/Y", long{at.y});
        config->Write("/Window/Width", long{size.x});
        config->Write("/Window/Height", long{size.y});
    }
    // A store that cannot be written costs the next start its settings, not this one a dialog.
    wxLogNull quiet;
    // The failure is shown in the status line; wxLogNull holds back the toolkit's own message
    // until this method returns.
    if (!config->Flush()) SetStatusText("The settings could not be stored for the next start.", 0);
}

// Empties the store first and then brings the window back to the defaults. ApplyOptions covers the
// options table, and the backup, the output folder and the history are reset one by one.
void Optimizer::ResetSettings() {
    if (wxConfigBase* config = wxConfigBase::Get()) {
        wxLogNull quiet;
        config->DeleteAll();
        config->Flush();
    }
    ApplyOptions(OptimizerOptions{});
    keepBackup->SetValue(true);
    useOutput->SetValue(false);
    outputPicker->SetPath(wxEmptyString);
    history_.clear();
    folderBox->Clear();
    SetFolder(wxEmptyString);
    SetStatusText("The settings are back to their defaults.", 0);
}

std::vector<wxString> Optimizer::FolderHistory() const { return history_; }

// Moves `folder` to the front without repeating it: with A, B, C stored, remembering C gives C, A,
// B. An eleventh folder pushes out the oldest. `folder` must not refer to an element of history_,
// which is changed while it is still needed.
void Optimizer::Remember(const wxString& folder) {
    if (folder.empty()) return;
    std::erase(history_, folder);
    history_.insert(history_.begin(), folder);
    if (history_.size() > kHistorySize) history_.resize(kHistorySize);
    folderBox->Set(wxArrayString(history_.size(), history_.data()));
    // Replacing the list can disturb the text in the field, so it is set again, without an event.
    folderBox->ChangeValue(folder);
}

// ---- Controls -------------------------------------------------------------------------

void Optimizer::UpdateControls() {
    // The only place that works out which controls can be used. All option controls are switched
    // together first, and the narrower rules after that take some of them back, so the order
    // matters.
    const bool idle = !running_;
    for (wxWindow* w : optionControls_) w->Enable(idle);
    const bool extras = smoothNormals->GetValue();
    smoothAngle->Enable(idle && extras);
    smoothSeamNormals->Enable(idle && extras);
    // Into another folder, the originals are not changed: no backup is needed.
    const bool toOutput = useOutput->GetValue();
    outputPicker->Enable(idle && toOutput);
    // A preview rewrites nothing, so it has no use for a backup either.
    keepBackup->Enable(idle && !toOutput && !preview->GetValue());
    const bool haveFolder = !Folder().empty();
    if (running_) {
        // The one button that cancels.
        optimize->Enable(!run_.CancelRequested());
        scanTextures->Enable(false);
        fixTextures->Enable(false);
    } else {
        // Writing into another folder needs that folder to be named before a button can start the
        // work.
        const bool outputReady = !toOutput || !outputPicker->GetPath().empty();
        optimize->Enable(haveFolder && outputReady);
        scanTextures->Enable(haveFolder);
        // The fix is for the folder scanned: another folder in the field needs its own scan.
        fixTextures->Enable(fixable_ && outputReady && Folder().utf8_string() == scanFolder_);
    }
    const bool haveRows = fileList && fileList->CountOf(FileFilter::All) > 0;
    // Depends on the rows alone, so copying also works while a run adds more.
    copyRows->Enable(haveRows);
    // Saving waits for the end of a run, as the report is known only from EndRun on.
    saveReport->Enable(idle && HasReport());
}

void Optimizer::OnFolderText(wxCommandEvent&) {
    if (running_) return;
    UpdateControls();
    ShowBackupFolder();
}

void Optimizer::OnBrowse(wxCommandEvent&) {
    if (running_) return;
    wxDirDialog dialog(this, "Choose the mod's folder", Folder(), wxDD_DEFAULT_STYLE | wxDD_DIR_MUST_EXIST);
    if (dialog.ShowModal() == wxID_OK) SetFolder(dialog.GetPath());
}

// Takes a folder given from outside the window. It is made absolute, because a relative one kept
// in the history would mean another place when the program next starts elsewhere. DirName reads
// the whole string as a folder, where a plain wxFileName could take the last part for a file.
void Optimizer::StartWithFolder(const wxString& path) {
    if (wxFileName::DirExists(path)) {
        wxFileName dir = wxFileName::DirName(path);
        dir.MakeAbsolute();
        SetFolder(dir.GetPath());
        return;
    }
    SetStatusText(wxString::Format("Not a folder: %s", path), 0);
}

// Takes the first folder among the dropped paths and ignores the rest: a mesh file, then "meshes",
// then "textures" fills in "meshes". Returning false tells the toolkit that the drop was not used.
bool Optimizer::DropFolders(const wxArrayString& paths) {
    if (running_) return false;
    for (const wxString& path : paths) {
        if (wxFileName::DirExists(path)) {
            SetFolder(path);
            SetStatusText("Folder dropped: " + path, 0);
            return true;
        }
    }
    SetStatusText("Drop a folder to fill the folder field; files are not taken.", 0);
    return false;
}

void Optimizer::ShowBackupFolder() {
    const std::string backup = BackupFolderFor(Folder().utf8_string());
    // Without a backup folder to name, the label and its tooltip are both emptied.
    const wxString text = backup.empty() ? wxString() : "in " + wxString::FromUTF8(backup);
    backupFolderText->SetLabel(text);
    backupFolderText->SetToolTip(text);
    Layout();
}

void Optimizer::OnSmoothNormals(wxCommandEvent&) { UpdateControls(); }
void Optimizer::OnWritingChoice(wxCommandEvent&) { UpdateControls(); }

void Optimizer::OnFilter(wxCommandEvent&) {
    // The buttons form one group, so a single one is on, and its position is the filter's value.
    for (size_t i = 0; i < std::size(filters); ++i)
        if (filters[i]->GetValue()) fileList->SetFilter(static_cast<FileFilter>(i));
}

// Counts the whole run's rows and not the shown ones, so a filter does not change the numbers.
// "Converted" with 12 rows reads "Converted (12)", and the row of buttons is laid out again
// because the labels change their width.
void Optimizer::UpdateFilterLabels() {
    for (size_t i = 0; i < std::size(filters); ++i)
        filters[i]->SetLabel(
            wxString::Format("%s (%zu)", kFilterLabels[i], fileList->CountOf(static_cast<FileFilter>(i))));
    filters[0]->GetContainingSizer()->Layout();
}

// ---- Runs ------------------------------------------------------------------------------

void Optimizer::OnOptimize(wxCommandEvent&) {
    // The same button starts and cancels: during a run a press asks it to stop.
    if (running_) {
        RequestCancel();
        return;
    }
    StartOptimize();
}

void Optimizer::OnScanTextures(wxCommandEvent&) {
    if (running_) return;
    StartScan();
}

void Optimizer::OnFixTextures(wxCommandEvent&) {
    if (running_) return;
    StartFixTextures();
}

// Puts the window into its running state, before the thread is started. scanning_ and fixing_ tell
// OnRunNews and EndRun which result to use, and with both false the run is a conversion. A caller
// whose thread then fails to start must call EndRun to undo this.
void Optimizer::BeginRun(RunKind kind) {
    running_ = true;
    // Back at the clock's epoch, so that the last news of an earlier run does not hold back the
    // first of this one.
    lastNews_ = {};
    scanning_ = kind == RunKind::Scan;
    fixing_ = kind == RunKind::FixTextures;
    // A wish to close belongs to one run and must not carry over to the next.
    closeAfterRun_ = false;
    started_ = std::chrono::steady_clock::now();
    optimize->SetLabel("&Cancel");
    if (logLink_) logLink_->Hide();
    UpdateControls();
    StartProgress(wxEmptyString);
}

bool Optimizer::StartOptimize() {
    if (running_) return false;
    WindowRunRequest request = CollectRequest();
    // The former report goes before the plan is made, so even a refused start leaves no old report
    // to save.
    if (!reportFile_.empty()) RemoveFile(reportFile_);
    reportFile_.clear();
    request.reportPath = TemporaryReportPath();
    plan_ = PlanWindowRun(request);
    result_ = RunResult{};
    rows_.clear();
    fileList->Reset(plan_.options.folder, plan_.options.preview);
    UpdateFilterLabels();
    // An empty refusal means the run may go ahead. Otherwise its text is shown and nothing has
    // been started, so there is no state to undo.
    if (!plan_.refusal.empty()) {
        ShowOutcome(DescribeRun(plan_, result_, rows_, 0));
        SetStatusText(wxString::FromUTF8(plan_.refusal), 0);
        UpdateControls();
        return false;
    }
    Remember(Folder());
    // Stored before the work begins, so the choices survive even if the program ends during the
    // run.
    SaveSettings();
    BeginRun(RunKind::Optimize);
    ShowOutcome({Format("%s '%s' with %u %s at a time...", plan_.options.preview ? "Previewing" : "Optimizing",
                        LogValue(plan_.options.folder).c_str(), plan_.settings.jobs,
                        plan_.settings.jobs == 1 ? "file" : "files"),
                 {}});
    // The thread reads plan_ and writes result_ without a lock. That holds because the start
    // methods return early while running_ is set, and because result_ is read after the thread has
    // been joined.
    const bool started = run_.Start(
        [this](RunObserver& observer) { result_ = OptimizeFolders(plan_.options, plan_.settings, observer); });
    if (!started) {
        // EndRun first, then the message: EndRun describes the empty result, and that text has to
        // be replaced.
        EndRun();
        ShowOutcome({"Nothing was done: the run could not be started.", {}});
        return false;
    }
    return true;
}

bool Optimizer::StartScan() {
    if (running_) return false;
    const std::string folder = Folder().utf8_string();
    const std::string refusal = FolderRefusal(folder);
    if (!refusal.empty()) {
        ShowOutcome({"Nothing was scanned: " + refusal, {}});
        return false;
    }
    Remember(Folder());
    // Remembered apart from the folder field, which may change later: the fix works on this
    // folder, and its button is enabled only while the field still names it.
    scanFolder_ = folder;
    // An empty scanLog_ means that no log is wanted, and EndRun reads it the same way when it
    // decides on the log link.
    scanLog_ = writeLog->GetValue() ? ScanLogPathFor(folder) : std::string();
    scanResult_ = ScanResult{};
    BeginRun(RunKind::Scan);
    ShowOutcome({"Scanning the textures under '" + LogValue(folder) + "'...", {}});
    const bool logWanted = !scanLog_.empty();
    ScanConfig config;
    config.logPath = logWanted ? scanLog_ : ScanLogPathFor(folder);
    // The thread gets its own copies of the folder, the flag and the settings, and of this window
    // it writes only scanResult_.
    const bool started = run_.Start([this, folder, logWanted, config](RunObserver& observer) {
        scanResult_ = ScanTextures(folder, logWanted, observer, config);
    });
    if (!started) {
        EndRun();
        ShowOutcome({"Nothing was scanned: the scan could not be started.", {}});
        return false;
    }
    return true;
}

bool Optimizer::StartFixTextures() {
    if (running_ || !fixable_) return false;
    WindowRunRequest request = CollectRequest();
    // The other choices come from the controls as they are now, but the folder is the one that was
    // scanned.
    request.options.folder = scanFolder_;
    if (!reportFile_.empty()) RemoveFile(reportFile_);
    reportFile_.clear();
    request.reportPath = TemporaryReportPath();
    fixPlan_ = PlanWindowTextureFix(request);
    fixResult_ = TextureRunResult{};
    rows_.clear();
    // The last argument makes the list word its outcomes as a texture fix rather than a
    // conversion.
    fileList->Reset(fixPlan_.folder, fixPlan_.preview, true);
    UpdateFilterLabels();
    if (!fixPlan_.refusal.empty()) {
        ShowOutcome(DescribeTextureFix(fixPlan_, fixResult_, rows_, 0));
        SetStatusText(wxString::FromUTF8(fixPlan_.refusal), 0);
        UpdateControls();
        return false;
    }
    SaveSettings();
    BeginRun(RunKind::FixTextures);
    ShowOutcome({Format("%s the textures of '%s' with %u %s at a time...", fixPlan_.preview ? "Previewing" : "Fixing",
                        LogValue(fixPlan_.folder).c_str(), fixPlan_.settings.jobs,
                        fixPlan_.settings.jobs == 1 ? "texture" : "textures"),
                 {}});
    const bool started =
        run_.Start([this](RunObserver& observer) { fixResult_ = FixTextures(fixPlan_.settings, observer); });
    if (!started) {
        EndRun();
        ShowOutcome({"Nothing was done: the texture fix could not be started.", {}});
        return false;
    }
    return true;
}

// Only asks: the run ends by itself, and its last news brings the window back through OnRunNews. A
// second request changes nothing.
void Optimizer::RequestCancel() {
    if (!running_ || run_.CancelRequested()) return;
    run_.Cancel();
    SetStatusText("Cancelling: the run stops after the files in hand...", 0);
    optimize->Enable(false);
}

void Optimizer::OnRunNews(bool now) {
    // A call queued before the run ended may arrive after it, for instance when WaitForRun has
    // already dealt with the end.
    if (!running_) return;
    const auto at = std::chrono::steady_clock::now();
    // Limits how often the controls are redrawn. With an interval of 100 ms, say, news 30 ms after
    // the last starts the timer for 70 ms. The timer is needed, because run_ sends no further
    // wake-up until Take is called. Rounding up keeps it from firing just too early and being held
    // back again.
    if (!now && at - lastNews_ < kNewsEvery) {
        // What comes meanwhile waits in the run; the timer takes it all.
        if (!newsTimer_.IsRunning())
            newsTimer_.StartOnce(
                static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(kNewsEvery - (at - lastNews_)).count()));
        return;
    }
    lastNews_ = at;
    BackgroundRun::News news = run_.Take();
    if (!scanning_ && !news.rows.empty()) {
        // The list reads the rows before the next line moves their text into rows_, so the two
        // cannot change places.
        fileList->Add(news.rows);
        rows_.insert(rows_.end(), std::make_move_iterator(news.rows.begin()), std::make_move_iterator(news.rows.end()));
        UpdateFilterLabels();
        copyRows->Enable();  // rows can be copied while the run goes on
    }
    // With 3 files reported while the eighth is in hand, the count shows 8.
    if (news.count) ShowFileCount(std::max(news.done, news.inHand), news.count);
    // After a cancel the status line keeps its "Cancelling" message instead of the next file's
    // name.
    if (!news.status.empty() && !run_.CancelRequested()) UpdateProgress(news.percent, wxString::FromUTF8(news.status));
    if (news.finished) {
        // The join comes before EndRun: it makes the thread's result ready to read and lets run_
        // start again.
        run_.Join();
        EndRun();
    }
}

// Blocks the window until the work has returned. Joining here cannot lock up on the wake function,
// which only queues a call. The news is then taken with `now` set, so the time limit cannot put
// off the end of the run.
void Optimizer::WaitForRun() {
    if (!running_) return;
    run_.Join();
    OnRunNews(true);
}

// Takes the window out of its running state and shows the result of the run that has just ended.
// It is also used when the thread could not be started, and the result members are then still
// empty.
void Optimizer::EndRun() {
    newsTimer_.Stop();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    EndProgress(wxEmptyString);
    running_ = false;
    optimize->SetLabel("&Optimize");
    if (scanning_) {
        // A cancelled scan has seen only part of the folder, so it offers no fix.
        fixable_ = !scanResult_.cancelled && !scanResult_.issues.empty();
        fixTextures->Show(fixable_);
        ShowOutcome(DescribeScan(scanFolder_, scanResult_, seconds, scanLog_));
        ShowLogLink(!scanLog_.empty() && !scanResult_.logFailed ? scanLog_ : std::string());
    } else if (fixing_) {
        const TextureRunResult& r = fixResult_;
        // The path is kept for "Save Report..." only when the run names no error in its report,
        // its settings or its preparation.
        if (!fixPlan_.settings.reportPath.empty() && r.reportError.empty() && r.usageError.empty() &&
            r.setupError.empty())
            reportFile_ = fixPlan_.settings.reportPath;
        // The run's own time is preferred; at zero, the time since BeginRun is used.
        ShowOutcome(DescribeTextureFix(fixPlan_, r, rows_, r.seconds > 0 ? r.seconds : seconds));
        ShowLogLink(!fixPlan_.logPath.empty() && !r.logFailed && r.usageError.empty() && r.setupError.empty()
                        ? fixPlan_.logPath
                        : std::string());
    } else {
        if (!plan_.settings.reportPath.empty() && result_.reportError.empty() && result_.usageError.empty() &&
            result_.setupError.empty())
            reportFile_ = plan_.settings.reportPath;
        ShowOutcome(DescribeRun(plan_, result_, rows_, result_.seconds > 0 ? result_.seconds : seconds));
        ShowLogLink(!plan_.logPath.empty() && !result_.logFailed && result_.usageError.empty() &&
                            result_.setupError.empty()
                        ? plan_.logPath
                        : std::string());
    }
    UpdateControls();
    // Destroy only schedules the deletion, so the method has to return here: a dialog must not
    // open on a window that is going away.
    if (closeAfterRun_) {
        Destroy();
        return;
    }
    // Last, because ShowModal handles events until it is closed, and by then the window must
    // already be back in its idle state.
    if (scanning_ && !scanResult_.report.empty()) {
        ScanReportDialog dialog(this, scanResult_.report, wxString::FromUTF8(scanFolder_));
        dialog.ShowModal();
    }
}

// Shows the headline and details above the list and repeats the headline in the status line. More
// lines raise the height the content needs, so the minimum is measured again afterwards.
void Optimizer::ShowOutcome(const RunDescription& d) {
    wxString text = wxString::FromUTF8(d.headline);
    for (const auto& line : d.details) text += "\n" + wxString::FromUTF8(line);
    outcome->SetLabel(text);
    outcome->Wrap(GetClientSize().x - FromDIP(24));
    SetStatusText(wxString::FromUTF8(d.headline), 0);
    Layout();
    RefitLater();
}

wxString Optimizer::OutcomeText() const { return outcome->GetLabel(); }

// Copies one line per row, in the order shown. False when there is no row to copy or the clipboard
// cannot be opened; the locker closes it again on return.
bool Optimizer::CopySelectedRows() {
    const std::vector<size_t> rows = fileList->SelectedRows();
    if (rows.empty()) return false;
    wxString text;
    for (size_t row : rows) text += fileList->RowText(row) + "\n";
    wxClipboardLocker lock;
    if (!lock) return false;
    // The clipboard takes over the data object, so it is not deleted here.
    return wxTheClipboard->SetData(new wxTextDataObject(text));
}

bool Optimizer::SaveReportTo(const wxString& path, wxString& error) const {
    if (reportFile_.empty()) {
        error = "There is no run to report yet.";
        return false;
    }
    std::vector<uint8_t> bytes;
    std::string why;
    // The second call runs only if the first succeeds, so a report that cannot be read leaves the
    // target untouched; `why` comes from whichever failed. The temporary file stays, and the
    // report can be saved again elsewhere.
    if (!ReadMeshFile(reportFile_, bytes, &why, false, UINT64_MAX) ||
        !WriteFileAtomically(path.utf8_string(), bytes, {}, &why)) {
        error = wxString::FromUTF8("The report could not be written to '" + path.utf8_string() + "': " + why + ".");
        return false;
    }
    return true;
}

void Optimizer::OnSaveReport(wxCommandEvent&) {
    if (running_ || !HasReport()) return;
    const wxString folder = wxString::FromUTF8(plan_.options.folder);
    wxFileName start(folder);
    wxFileDialog dialog(this, "Save the run's report", start.GetPath(), "Kelvane (" + start.GetFullName() + ").json",
                        "JSON reports (*.json)|*.json|All files|*", wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    wxString error;
    if (!SaveReportTo(dialog.GetPath(), error))
        wxMessageBox(error, "Save Report", wxOK | wxICON_ERROR, this);
    else
        SetStatusText("Report saved: " + dialog.GetPath(), 0);
}

void Optimizer::OnRestore(wxCommandEvent&) {
    if (running_) return;
    // The dialog starts from the backup folder that belongs to the folder in the field.
    RestoreDialog dialog(this, wxString::FromUTF8(BackupFolderFor(Folder().utf8_string())));
    dialog.ShowModal();
}

void Optimizer::OnClose(wxCloseEvent& event) {
    if (!running_) {
        // The folder in the field is the one to start with next time.
        if (wxFileName::DirExists(Folder())) Remember(Folder());
        SaveSettings();
        Destroy();
        return;
    }
    // When the system insists on closing, the window waits for the run without asking.
    // closeAfterRun_ has to be set before the wait, since EndRun reads it inside and destroys the
    // window.
    if (!event.CanVeto()) {
        // The run's thread must end before the window goes; the files in hand are finished.
        run_.Cancel();
        closeAfterRun_ = true;
        WaitForRun();
        return;
    }
    // Refused at once, because the question below handles events while it is open. askingToStop_
    // keeps a second close from opening another question.
    event.Veto();
    if (askingToStop_) return;
    if (run_.CancelRequested()) {
        // Asked once and stopping already: this close is meant, once the run has ended.
        closeAfterRun_ = true;
        return;
    }
    askingToStop_ = true;
    wxMessageDialog ask(this, "A run is under way. Stop it after the files in hand and close?", "Kelvane",
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    ask.SetYesNoLabels("Stop", "Keep Running");
    const int answer = ask.ShowModal();
    askingToStop_ = false;
    if (answer != wxID_YES) return;
    // EndRun destroys the window without storing anything, so the settings are saved now.
    SaveSettings();
    if (!running_) {
        Destroy();  // the run ended while the question was open: the close is still meant
        return;
    }
    // From here the close completes by itself: the files in hand finish, the last news arrives and
    // EndRun destroys the window.
    closeAfterRun_ = true;
    RequestCancel();
}

// Shows the link for `logPath`, or hides it when the path is empty. The control is made once and
// used again for later logs.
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
    // The idle width of field 1 is measured from the link, so it has to exist before this call.
    SetStatusFieldWidths(gauge_ != nullptr);
    PlaceStatusControls();
}

void Optimizer::OnLogLink(wxHyperlinkEvent&) { OpenLog(lastLog_); }  // handled: no browser is started

void Optimizer::OpenLog(const wxString& path) {
    // A missing openFile and one that returns false end in the same message.
    if (!openFile || !openFile(path)) SetStatusText(wxString::Format("The log could not be opened: %s", path), 0);
}

}  // namespace kelvane

// The main window: a form that collects the run's options, starts the folder run or the
// texture scan on a thread of their own, lists every file as it finishes, shows the
// outcome as the command line's totals give it, and lets the user cancel.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filepicker.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/timer.h>
#include <wx/utils.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Progress.h"
#include "core/Runs.h"
#include "core/TextureScan.h"
#include "gui/BackgroundRun.h"
#include "gui/FileListView.h"
#include "gui/RunPlan.h"
#include "optimize/Options.h"

namespace kelvane {

class Optimizer : public wxFrame {
public:
    /// `size` is the design's size: the initial client size when it holds the content and
    /// fits the screen; the content's own best size is the minimum either way. The stored
    /// settings, when there are any, give the options, the folders and the window's place.
    Optimizer(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(475, 340),
              long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~Optimizer() override;

    /// Opens the progress range and the gauge; does nothing while one is open.
    void StartProgress(const wxString& message);
    /// Moves the gauge to `percent` (0 to 100) and shows `text`; only while a range is open.
    void UpdateProgress(float percent, const wxString& text);
    /// Closes the innermost range; the last one removes the gauge and shows `message`
    /// (or "Ready!").
    void EndProgress(const wxString& message);
    /// Shows "N / M" beside the gauge: `done` files of `count` finished.
    void ShowFileCount(size_t done, size_t count);

    /// The options as the controls hold them now.
    OptimizerOptions CollectOptions() const;
    /// The whole request a click on "Optimize" makes now.
    WindowRunRequest CollectRequest() const;
    /// Puts `options` into the controls.
    void ApplyOptions(const OptimizerOptions& options);

    /// The folder field's text.
    wxString Folder() const;
    /// Puts `path` into the folder field, as if typed.
    void SetFolder(const wxString& path);

    /// Makes the content's best size the minimum client size and grows the window to it
    /// when it is smaller; answers that size.
    wxSize FitToContent();

    /// Fills in the folder given on the command line; a path that is no folder is named
    /// in the status bar instead.
    void StartWithFolder(const wxString& path);

    /// Starts the folder run as "Optimize" does; false when it was refused (said in the
    /// outcome) or a run is under way.
    bool StartOptimize();
    /// Starts the texture scan over the folder field's folder.
    bool StartScan();
    /// Fixes the textures of the last scan's folder with the window's writing options
    /// (preview, backup, output folder), as "Fix Textures" does; false when refused.
    bool StartFixTextures();
    /// Asks the run to stop after the files in hand.
    void RequestCancel();
    /// Waits until the run's thread has ended and its last news is shown (tests; a forced close).
    void WaitForRun();

    /// The folders dropped on the window: the first folder fills the field.
    bool DropFolders(const wxArrayString& paths);

    /// Stores the options, folders and the window's place (wxConfig).
    void SaveSettings();
    /// Forgets the stored settings and puts the defaults back in the controls.
    void ResetSettings();
    /// The folders used last, newest first, as the field's list offers them.
    std::vector<wxString> FolderHistory() const;

    /// The outcome of the last run: its headline and lines, as shown.
    wxString OutcomeText() const;
    /// Copies the list's selected rows (or the focused one) to the clipboard as text; false
    /// when there is none or the clipboard cannot be opened.
    bool CopySelectedRows();
    /// Writes the last run's report (the command line's --report document) to `path`;
    /// false with the reason in `error`.
    bool SaveReportTo(const wxString& path, wxString& error) const;
    /// True once a run has ended with a report to save.
    bool HasReport() const { return !reportFile_.empty(); }

    /// Opens a file in the desktop's default program for it (the log); replaceable in tests.
    std::function<bool(const wxString&)> openFile = [](const wxString& path) {
        return wxLaunchDefaultApplication(path);
    };
    /// The files worked on at the same time; 0 for the machine's logical processors, as
    /// the command line. Tests set it.
    unsigned jobs = 0;

    /// True from the start of a run until its end has been shown.
    bool Running() const { return running_; }
    /// True while a run is under way and has not been asked to stop.
    bool RunNotCancelled() const { return running_ && !run_.CancelRequested(); }
    int32_t ProgressValue() const { return progress_.Value(); }
    wxGauge* Gauge() const { return gauge_; }
    /// The "N / M" text beside the gauge, while the gauge is there.
    wxStaticText* GaugeText() const { return gaugeText_; }
    /// "Open log" in the status bar, once a run has written a log.
    wxHyperlinkCtrl* LogLink() const { return logLink_; }
    /// The log the link opens.
    const wxString& LastLogPath() const { return lastLog_; }
    /// What the last run used (the controls may have changed since).
    const WindowRunPlan& LastPlan() const { return plan_; }
    const RunResult& LastResult() const { return result_; }
    const TextureRunResult& LastFixResult() const { return fixResult_; }
    /// Every file of the last run, in the run's order.
    const std::vector<FileRow>& Rows() const { return rows_; }

    // The controls, in layout order.
    wxComboBox* folderBox = nullptr;
    wxButton* browse = nullptr;
    wxCheckBox* subDirs = nullptr;
    wxChoice* headParts = nullptr;
    wxCheckBox* cleanSkinning = nullptr;
    wxCheckBox* calcBounds = nullptr;
    wxCheckBox* removeParallax = nullptr;
    wxCheckBox* smoothNormals = nullptr;
    wxSpinCtrl* smoothAngle = nullptr;
    wxCheckBox* smoothSeamNormals = nullptr;
    wxCheckBox* preview = nullptr;  ///< do everything but write
    wxCheckBox* keepBackup = nullptr;  ///< originals copied to BackupFolderFor(folder) before a rewrite
    wxStaticText* backupFolderText = nullptr;
    wxCheckBox* useOutput = nullptr;  ///< write into outputPicker's folder instead of in place
    wxDirPickerCtrl* outputPicker = nullptr;
    wxCheckBox* force = nullptr;  ///< rewrite read-only files
    wxCheckBox* keepLinks = nullptr;
    wxCheckBox* verify = nullptr;
    wxCheckBox* writeLog = nullptr;
    wxRadioButton* targetSSE = nullptr;
    wxRadioButton* targetLE = nullptr;
    wxButton* scanTextures = nullptr;
    wxButton* fixTextures = nullptr;  ///< shown after a scan that found textures to fix
    wxButton* restore = nullptr;
    wxButton* optimize = nullptr;
    wxStaticText* outcome = nullptr;
    /// The list's filters, in the order of FileFilter.
    wxRadioButton* filters[5] = {};
    wxButton* copyRows = nullptr;
    wxButton* saveReport = nullptr;
    FileListView* fileList = nullptr;

private:
    void BuildMenus();
    void OnClose(wxCloseEvent& event);
    void OnFolderText(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnSmoothNormals(wxCommandEvent& event);
    void OnWritingChoice(wxCommandEvent& event);
    void OnOptimize(wxCommandEvent& event);
    void OnScanTextures(wxCommandEvent& event);
    void OnFixTextures(wxCommandEvent& event);
    void OnRestore(wxCommandEvent& event);
    void OnFilter(wxCommandEvent& event);
    void OnSaveReport(wxCommandEvent& event);
    void OnStatusBarSize(wxSizeEvent& event);
    void OnShow(wxShowEvent& event);
    void OnSize(wxSizeEvent& event);
    void OnDpiChanged(wxDPIChangedEvent& event);
    void OnLogLink(wxHyperlinkEvent& event);
    /// FitToContent once the events in hand are handled, however many ask for it.
    void RefitLater();
    /// Enables what can be used now: the run's buttons only with a folder, the options
    /// only between runs, the extras with their switch.
    void UpdateControls();
    void ShowBackupFolder();
    /// Adds `folder` at the top of the history.
    void Remember(const wxString& folder);
    enum class RunKind { Optimize, Scan, FixTextures };
    void BeginRun(RunKind kind);
    /// The run's news, on the window's thread: shown at most every kNewsEvery (a timer
    /// brings what comes sooner), or at once with `now`.
    void OnRunNews(bool now = false);
    void EndRun();
    void ShowOutcome(const RunDescription& description);
    void UpdateFilterLabels();
    void SetStatusFieldWidths(bool running);
    /// Places the gauge, its text and the log link in status field 1.
    void PlaceStatusControls();
    void ShowLogLink(const std::string& logPath);
    /// Opens the log, saying so in the status bar when the desktop cannot.
    void OpenLog(const wxString& path);
    void LoadSettings();

    ProgressTracker progress_;  ///< the stack of open ranges and the value last set
    wxStatusBar* statusBar_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxStaticText* gaugeText_ = nullptr;
    wxHyperlinkCtrl* logLink_ = nullptr;
    std::vector<wxWindow*> optionControls_;  ///< greyed during a run
    wxString lastLog_;
    bool running_ = false;
    bool scanning_ = false;
    bool fixing_ = false;
    bool fixable_ = false;  ///< the last scan found textures with issues
    bool fitPending_ = false;
    bool askingToStop_ = false;
    bool closeAfterRun_ = false;
    std::vector<wxString> history_;

    BackgroundRun run_;
    WindowRunPlan plan_;
    RunResult result_;
    std::string scanFolder_;
    std::string scanLog_;
    ScanResult scanResult_;
    WindowFixPlan fixPlan_;
    TextureRunResult fixResult_;
    std::vector<FileRow> rows_;
    std::string reportFile_;  ///< the last run's report, in the temporary folder
    std::chrono::steady_clock::time_point started_;
    /// A fast run's files finish faster than the window can show each batch (the list, the
    /// counts, the gauge): taken together every so often, the window's thread stays free
    /// in between, for a click on Cancel, say.
    static constexpr std::chrono::milliseconds kNewsEvery{50};
    std::chrono::steady_clock::time_point lastNews_;
    wxTimer newsTimer_;
};

}  // namespace kelvane

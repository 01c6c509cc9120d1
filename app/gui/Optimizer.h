// The main window: a form that collects an OptimizerOptions record, starts the batch
// run or the texture scan, shows progress and the outcome in its status bar and lets the
// user cancel between files.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/utils.h>

#include <functional>
#include <string>

#include "core/Batch.h"
#include "optimize/Options.h"
#include "core/Progress.h"
#include "core/TextureScan.h"

namespace kelvane {

class Optimizer : public wxFrame {
public:
    /// `size` is the design's size: the initial client size when it holds the content and
    /// fits the screen; the content's own best size is the minimum either way.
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

    /// Where "Keep a backup" puts the originals of `folder`: the folder beside it named
    /// "NAME (Kelvane backup)"; empty for no folder.
    static std::string BackupFolderFor(const std::string& folder);

    /// Where the scan's folder chooser starts: the folder picked for the meshes, since
    /// textures usually sit beside them (empty when none is picked).
    wxString ScanStartFolder() const;

    /// Makes the content's best size the minimum client size and grows the window to it
    /// when it is smaller; answers that size.
    wxSize FitToContent();

    /// Fills in the folder given on the command line; a path that is no folder is named
    /// in the status bar instead.
    void StartWithFolder(const wxString& path);

    /// After a batch run: the totals in the status bar, and a dialog when files failed.
    /// `logPath` is empty when no log was asked for.
    void ShowBatchOutcome(const BatchSummary& summary, double seconds, const std::string& logPath);
    /// After a texture scan: the totals in the status bar, then the findings' list or the
    /// "No issues were detected." message.
    void ShowScanOutcome(const ScanResult& result, double seconds, const std::string& logPath, const wxString& folder);

    /// Opens a file in the desktop's default program for it (the log); replaceable in tests.
    std::function<bool(const wxString&)> openFile = [](const wxString& path) {
        return wxLaunchDefaultApplication(path);
    };

    /// True while a run is under way and has not been cancelled; clearing it cancels the
    /// run, which stops after the file in hand.
    bool runNotCancelled = false;
    /// True from the start of a run until it has returned, cancelled or not.
    bool Running() const { return running_; }
    int32_t ProgressValue() const { return progress_.Value(); }
    wxGauge* Gauge() const { return gauge_; }
    /// The "N / M" text beside the gauge, while the gauge is there.
    wxStaticText* GaugeText() const { return gaugeText_; }
    /// "Open log" in the status bar, once a run has written a log.
    wxHyperlinkCtrl* LogLink() const { return logLink_; }
    /// The log the link opens.
    const wxString& LastLogPath() const { return lastLog_; }

    // The controls, in layout order.
    wxDirPickerCtrl* dirPicker = nullptr;
    wxCheckBox* subDirs = nullptr;
    wxCheckBox* headParts = nullptr;
    wxCheckBox* cleanSkinning = nullptr;
    wxCheckBox* calcBounds = nullptr;
    wxCheckBox* removeParallax = nullptr;
    wxCheckBox* smoothNormals = nullptr;
    wxSpinCtrl* smoothAngle = nullptr;
    wxCheckBox* smoothSeamNormals = nullptr;
    wxCheckBox* writeLog = nullptr;
    wxCheckBox* preview = nullptr;  ///< do everything but write
    wxCheckBox* keepBackup = nullptr;  ///< originals copied to BackupFolderFor(folder) before a rewrite
    wxStaticText* backupFolderText = nullptr;
    wxCheckBox* verify = nullptr;
    wxRadioButton* targetSSE = nullptr;
    wxRadioButton* targetLE = nullptr;
    wxButton* scanTextures = nullptr;
    wxButton* optimize = nullptr;

private:
    void OnClose(wxCloseEvent& event);
    void OnFolderChanged(wxFileDirPickerEvent& event);
    void ShowBackupFolder();
    void OnSmoothNormals(wxCommandEvent& event);
    void OnScanTextures(wxCommandEvent& event);
    void OnOptimize(wxCommandEvent& event);
    void OnStatusBarSize(wxSizeEvent& event);
    void OnShow(wxShowEvent& event);
    void OnSize(wxSizeEvent& event);
    /// FitToContent once the events in hand are handled, however many ask for it.
    void RefitLater();
    void OnDpiChanged(wxDPIChangedEvent& event);
    void OnLogLink(wxHyperlinkEvent& event);
    /// Both buttons read "Cancel" while a run is going, since either stops it.
    void BeginRun();
    void EndRun();
    /// A click on either button or a confirmed close during a run.
    void RequestCancel();
    void SetStatusFieldWidths(bool running);
    /// Places the gauge, its text and the log link in status field 1.
    void PlaceStatusControls();
    void ShowLogLink(const std::string& logPath);
    /// Opens the log, saying so in the status bar when the desktop cannot.
    void OpenLog(const wxString& path);
    /// After a run: a close that could not be refused during it is carried out now.
    /// Answers true when the window is going.
    bool FinishRun();

    ProgressTracker progress_;  ///< the stack of open ranges and the value last set
    wxStatusBar* statusBar_ = nullptr;
    wxGauge* gauge_ = nullptr;
    wxStaticText* gaugeText_ = nullptr;
    wxHyperlinkCtrl* logLink_ = nullptr;
    wxString lastLog_;
    bool running_ = false;
    bool fitPending_ = false;
    bool askingToStop_ = false;
    bool closeAfterRun_ = false;
};

}  // namespace kelvane

// The main window: a fixed form that collects an OptimizerOptions record, starts the
// batch run or the texture scan, shows progress in its status bar and lets the user
// cancel between files.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filepicker.h>
#include <wx/frame.h>
#include <wx/gauge.h>
#include <wx/radiobut.h>
#include <wx/spinctrl.h>
#include <wx/statusbr.h>
#include <wx/stattext.h>

#include <string>

#include "optimize/Options.h"
#include "core/Progress.h"

namespace kelvane {

class Optimizer : public wxFrame {
public:
    Optimizer(wxWindow* parent, wxWindowID id = wxID_ANY, const wxString& title = wxEmptyString,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(475, 370),
              long style = wxDEFAULT_FRAME_STYLE | wxTAB_TRAVERSAL);
    ~Optimizer() override;

    /// Opens the progress range and the gauge; does nothing while one is open.
    void StartProgress(const wxString& message);
    /// Moves the gauge to `percent` (0 to 100) and shows `text`; only while a range is open.
    void UpdateProgress(float percent, const wxString& text);
    /// Closes the innermost range; the last one removes the gauge and shows `message`
    /// (or "Ready!").
    void EndProgress(const wxString& message);

    /// The options as the controls hold them now.
    OptimizerOptions CollectOptions() const;

    /// Where "Keep a backup" puts the originals of `folder`: the folder beside it named
    /// "NAME (Kelvane backup)"; empty for no folder.
    static std::string BackupFolderFor(const std::string& folder);

    /// True while a run is under way and has not been cancelled; clearing it cancels the
    /// run, which stops after the file in hand.
    bool runNotCancelled = false;
    int32_t ProgressValue() const { return progress_.Value(); }
    wxGauge* Gauge() const { return gauge_; }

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
    wxCheckBox* preview = nullptr;     ///< do everything but write
    wxCheckBox* keepBackup = nullptr;  ///< originals copied to BackupFolder() before a rewrite
    wxStaticText* backupFolderText = nullptr;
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
    /// A click that starts a run: answers true once the run may start, false when the
    /// click instead cancels the run under way.
    bool StartRun();
    /// After a run: the button is "Optimize" again, and a close that could not be refused
    /// during the run is carried out now.
    void FinishRun();

    ProgressTracker progress_;  ///< the stack of open ranges and the value last set
    wxStatusBar* statusBar_ = nullptr;
    wxGauge* gauge_ = nullptr;
    bool closeAfterRun_ = false;
};

}  // namespace kelvane

// Putting a backup back: the backup folder is picked, what a restore would do is shown
// (each original that would be put back, those already in place, those changed since the
// run), and only then is it restored, through the same restore as `kelvane-cli restore`.
#pragma once

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/filepicker.h>
#include <wx/listbox.h>
#include <wx/stattext.h>

#include "core/Backup.h"

namespace kelvane {

class RestoreDialog : public wxDialog {
public:
    /// `folder` is where the picker starts (the backup beside the mod in the folder field).
    RestoreDialog(wxWindow* parent, const wxString& folder);

    /// Shows what restoring the picked folder would do; nothing is written.
    void Check();
    /// Restores the picked folder (with "force", files changed since too) and shows what was done.
    void Restore();

    wxDirPickerCtrl* picker = nullptr;
    wxCheckBox* force = nullptr;
    wxButton* checkButton = nullptr;
    wxButton* restoreButton = nullptr;
    wxStaticText* summary = nullptr;
    wxListBox* lines = nullptr;

private:
    void ShowSummary(const RestoreSummary& result, bool checked);
    void UpdateButtons();
    bool checked_ = false;  ///< the folder in the picker has been checked as it is
};

}  // namespace kelvane

/*
 * Lets the user look at what a backup would put back before anything is written. Check and Restore
 * make the same RestoreBackup call and differ in its last argument, true for the look and false
 * for the writing; both hand the summary to ShowSummary. The flag checked_ ties them together: a
 * good check sets it, a change of folder or of the tick box clears it, and so does a restore, and
 * UpdateButtons turns it into the state of the Restore button.
 */
#include "gui/RestoreDialog.h"

#include <wx/msgdlg.h>
#include <wx/sizer.h>

#include "optimize/LogLines.h"

namespace kelvane {

RestoreDialog::RestoreDialog(wxWindow* parent, const wxString& folder)
    : wxDialog(parent, wxID_ANY, "Restore a Backup", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER) {
    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY,
                                "The backup folder (\"NAME (Kelvane backup)\" beside the mod, or the one a run was "
                                "given with --backup):"),
               0, wxALL, 10);
    picker =
        new wxDirPickerCtrl(this, wxID_ANY, wxEmptyString, "Choose the backup folder", wxDefaultPosition, wxDefaultSize,
                            wxDIRP_USE_TEXTCTRL | wxDIRP_DIR_MUST_EXIST, wxDefaultValidator, "backup_folder");
    // A folder that does not exist is not filled in, so the picker stays empty and both buttons
    // start greyed.
    if (wxDirExists(folder)) picker->SetPath(folder);
    sizer->Add(picker, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    force = new wxCheckBox(this, wxID_ANY, "Also put back files &changed since the run");
    force->SetToolTip(
        "A file whose bytes are neither the ones the run wrote nor the original was changed by something else "
        "since; it is left alone unless this is ticked.");
    sizer->Add(force, 0, wxALL, 10);
    summary = new wxStaticText(this, wxID_ANY, "Check shows what would be restored; nothing is written until Restore.");
    sizer->Add(summary, 0, wxEXPAND | wxLEFT | wxRIGHT, 10);
    lines = new wxListBox(this, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(620, 260)), 0, nullptr,
                          wxLB_EXTENDED | wxLB_HSCROLL, wxDefaultValidator, "restore_lines");
    sizer->Add(lines, 1, wxEXPAND | wxALL, 10);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    checkButton = new wxButton(this, wxID_ANY, "C&heck");
    checkButton->SetToolTip("Lists what a restore would put back and what changed since the run; writes nothing.");
    restoreButton = new wxButton(this, wxID_ANY, "&Restore");
    restoreButton->SetToolTip("Puts the originals back, each file replaced in one step.");
    auto* close = new wxButton(this, wxID_CANCEL, "Close");
    buttons->Add(checkButton, 0, wxRIGHT, 5);
    buttons->Add(restoreButton, 0, wxRIGHT, 5);
    buttons->AddStretchSpacer(1);
    buttons->Add(close, 0);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
    SetEscapeId(wxID_CANCEL);
    SetSizerAndFit(sizer);
    // Centring uses the dialog's final size, so it follows SetSizerAndFit.
    CentreOnParent();

    checkButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Check(); });
    restoreButton->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { Restore(); });
    picker->Bind(wxEVT_DIRPICKER_CHANGED, [this](wxFileDirPickerEvent&) {
        // The last check described another folder, so Restore is greyed until this one has been
        // checked.
        checked_ = false;
        UpdateButtons();
    });
    // The tick decides whether changed files are put back, so a check made with the other setting
    // no longer tells what Restore would do.
    force->Bind(wxEVT_CHECKBOX, [this](wxCommandEvent&) {
        checked_ = false;
        UpdateButtons();
    });
    UpdateButtons();
}

void RestoreDialog::UpdateButtons() {
    const bool folder = !picker->GetPath().empty();
    checkButton->Enable(folder);
    // Restoring comes after seeing what it would do.
    restoreButton->Enable(folder && checked_);
}

void RestoreDialog::Check() {
    const RestoreSummary result = RestoreBackup(picker->GetPath().utf8_string(), force->GetValue(), 0, true);
    // Only a bad manifest blocks the restore; a check that counts refused or failed files still
    // allows it for the others.
    checked_ = !result.manifestBad;
    ShowSummary(result, true);
    UpdateButtons();
}

void RestoreDialog::Restore() {
    // Guards direct calls of this public method, which do not pass through the greyed button.
    if (!checked_) return;
    const RestoreSummary result = RestoreBackup(picker->GetPath().utf8_string(), force->GetValue(), 0, false);
    // The files have just been changed, so the check is used up; a second restore needs a new one.
    checked_ = false;
    ShowSummary(result, false);
    UpdateButtons();
}

void RestoreDialog::ShowSummary(const RestoreSummary& r, bool checked) {
    wxString text;
    if (r.manifestBad)
        text = "This is not a backup folder a run made: nothing can be restored from it.";
    else if (checked)
        text = wxString::Format(
            "Would restore %zu %s; %zu already %s the original; %zu changed since the run (left alone unless the box "
            "above is ticked); %zu cannot be restored.",
            r.restored, r.restored == 1 ? "file" : "files", r.alreadyOriginal,
            r.alreadyOriginal == 1 ? "holds" : "hold", r.refused, r.failed);
    else
        text = wxString::Format("Restored %zu %s; %zu already held the original; %zu left alone; %zu failed.",
                                r.restored, r.restored == 1 ? "file" : "files", r.alreadyOriginal, r.refused, r.failed);
    summary->SetLabel(text);
    // SetLabel puts in unwrapped text, so it is wrapped anew each time, to the list's present
    // width. The number of text lines may change with it, which is why Layout runs at the end.
    summary->Wrap(lines->GetSize().x);
    lines->Clear();
    // The command line's flag is the box above here.
    for (std::string line : r.lines) {
        const std::string flag = "(--force restores it anyway)";
        // The loop works on its own copy of the line, so the caller's summary keeps the command
        // line's wording.
        if (const size_t at = line.find(flag); at != std::string::npos)
            line.replace(at, flag.size(), "(ticking \"Also put back files changed since the run\" restores it)");
        lines->Append(wxString::FromUTF8(line));
    }
    Layout();
}

}  // namespace kelvane

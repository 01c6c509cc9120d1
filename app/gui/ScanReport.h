// The texture scan's findings: the list as logged, with buttons to copy it to the
// clipboard or save it as a text file.
#pragma once

#include <wx/dialog.h>
#include <wx/listbox.h>

#include <string>
#include <vector>

namespace kelvane {

class ScanReportDialog : public wxDialog {
public:
    ScanReportDialog(wxWindow* parent, const std::vector<std::string>& report, const wxString& folder);

    /// The list, one line each, lines ended by a new-line.
    wxString ReportText() const;
    /// Puts ReportText on the clipboard; false when the clipboard cannot be opened.
    bool CopyToClipboard();
    /// Writes ReportText to `path` (UTF-8); on failure answers false and the reason in `error`.
    bool SaveTo(const wxString& path, wxString& error) const;

    wxListBox* list = nullptr;
    wxButton* copyButton = nullptr;
    wxButton* saveButton = nullptr;

private:
    void OnCopy(wxCommandEvent& event);
    void OnSave(wxCommandEvent& event);

    wxArrayString lines_;
    wxString folder_;
};

}  // namespace kelvane

/*
 * Shows the texture scan's lines in a dialog and lets the user copy or save them. The constructor
 * keeps the lines, and ReportText joins them for both the clipboard and the file, so what is
 * selected in the list makes no difference. CopyToClipboard and SaveTo only report success or
 * failure; the button handlers turn a failure into a message box.
 */
#include "gui/ScanReport.h"

#include <wx/button.h>
#include <wx/clipbrd.h>
#include <wx/filedlg.h>
#include <wx/msgdlg.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <cerrno>
#include <cstring>
#include <fstream>

namespace kelvane {

ScanReportDialog::ScanReportDialog(wxWindow* parent, const std::vector<std::string>& report, const wxString& folder)
    : wxDialog(parent, wxID_ANY, "Warnings", wxDefaultPosition, wxDefaultSize,
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER),
      folder_(folder) {
    // Must run before the list box is made, which takes its items from lines_. A line that is not
    // valid UTF-8 becomes an empty one.
    for (const auto& line : report) lines_.Add(wxString::FromUTF8(line));

    auto* sizer = new wxBoxSizer(wxVERTICAL);
    sizer->Add(new wxStaticText(this, wxID_ANY, "The following texture files might not work in SSE:"), 0, wxALL, 10);
    list = new wxListBox(this, wxID_ANY, wxDefaultPosition, FromDIP(wxSize(520, 280)), lines_,
                         wxLB_EXTENDED | wxLB_HSCROLL, wxDefaultValidator, "report");
    sizer->Add(list, 1, wxEXPAND | wxLEFT | wxRIGHT, 10);

    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    copyButton = new wxButton(this, wxID_COPY, "Copy");
    copyButton->SetToolTip("Copies the whole list to the clipboard.");
    saveButton = new wxButton(this, wxID_SAVEAS, "Save as...");
    saveButton->SetToolTip("Saves the whole list as a text file.");
    auto* close = new wxButton(this, wxID_OK, "Close");
    buttons->Add(copyButton, 0, wxRIGHT, 5);
    buttons->Add(saveButton, 0, wxRIGHT, 5);
    buttons->AddStretchSpacer(1);
    buttons->Add(close, 0);
    sizer->Add(buttons, 0, wxEXPAND | wxALL, 10);
    close->SetDefault();
    SetAffirmativeId(wxID_OK);
    // There is no Cancel button, so Escape is tied to Close as well.
    SetEscapeId(wxID_OK);

    SetSizerAndFit(sizer);
    CentreOnParent();
    copyButton->Bind(wxEVT_BUTTON, &ScanReportDialog::OnCopy, this);
    saveButton->Bind(wxEVT_BUTTON, &ScanReportDialog::OnSave, this);
}

wxString ScanReportDialog::ReportText() const {
    wxString text;
    for (const auto& line : lines_) text << line << '\n';
    return text;
}

bool ScanReportDialog::CopyToClipboard() {
    // The locker closes the clipboard again on every way out.
    wxClipboardLocker lock;
    if (!lock) return false;
    // The clipboard takes ownership of the data object, so it is not deleted here.
    return wxTheClipboard->SetData(new wxTextDataObject(ReportText()));
}

bool ScanReportDialog::SaveTo(const wxString& path, wxString& error) const {
    // Binary mode keeps each line end a single new-line on every platform.
    std::ofstream out(path.fn_str(), std::ios::binary | std::ios::trunc);
    const std::string utf8 = ReportText().utf8_string();
    if (out) out.write(utf8.data(), static_cast<std::streamsize>(utf8.size()));
    // Closing writes out what is still buffered, so a full disk may show only here; the stream is
    // tested once more afterwards.
    if (out) out.close();
    if (out) return true;
    error = wxString::Format("'%s' could not be written: %s", path, wxString::FromUTF8(std::strerror(errno)));
    return false;
}

void ScanReportDialog::OnCopy(wxCommandEvent&) {
    if (!CopyToClipboard()) wxMessageBox("The clipboard could not be opened.", "Copy", wxOK | wxICON_ERROR, this);
}

void ScanReportDialog::OnSave(wxCommandEvent&) {
    // The dialog itself asks before an existing file is replaced, as SaveTo truncates without
    // asking.
    wxFileDialog dialog(this, "Save the list as", folder_, "Texture Scan.txt", "Text files (*.txt)|*.txt|All files|*",
                        wxFD_SAVE | wxFD_OVERWRITE_PROMPT);
    if (dialog.ShowModal() != wxID_OK) return;
    wxString error;
    if (!SaveTo(dialog.GetPath(), error)) wxMessageBox(error, "Save as", wxOK | wxICON_ERROR, this);
}

}  // namespace kelvane

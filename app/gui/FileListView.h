// The list of a run's files: one row per file (path in the mod, outcome, reason), shown
// through a virtual list so a run of tens of thousands of files costs nothing to show,
// filtered by outcome and sorted by any column.
#pragma once

#include <wx/listctrl.h>

#include <vector>

#include "gui/BackgroundRun.h"
#include "gui/RunOutcome.h"

namespace kelvane {

enum class FileFilter { All, Converted, Unchanged, Skipped, Failed };

class FileListView : public wxListCtrl {
public:
    FileListView(wxWindow* parent, wxWindowID id = wxID_ANY);

    /// The rows of a new run; `folder` is what their paths are shown relative to.
    /// `textures`: the rows are a texture fix's ("fixed" rather than "converted").
    void Reset(const std::string& folder, bool preview, bool textures = false);
    /// Rows that finished since, in the run's order.
    void Add(const std::vector<FileRow>& rows);

    void SetFilter(FileFilter filter);
    FileFilter Filter() const { return filter_; }
    /// Sorts by `column` (0 file, 1 outcome, 2 reason); the same column again reverses it.
    /// -1 goes back to the run's order.
    void SortBy(int column);
    int SortColumn() const { return sortColumn_; }
    bool SortAscending() const { return ascending_; }

    /// Rows shown now.
    size_t Shown() const { return shown_.size(); }
    /// How many rows of the run fall under `filter`.
    size_t CountOf(FileFilter filter) const;
    /// The text of a shown row's column.
    wxString Cell(size_t row, int column) const;
    /// A shown row as one line: path, outcome and reason, separated by tabs.
    wxString RowText(size_t row) const;
    /// The shown rows that are selected, or the focused one.
    std::vector<size_t> SelectedRows() const;

protected:
    wxString OnGetItemText(long item, long column) const override;

private:
    struct Row {
        wxString path, outcome, reason;
        OutcomeGroup group;
    };
    bool Passes(const Row& row) const;
    /// Row `a` goes before row `b` in the order chosen.
    bool Before(size_t a, size_t b) const;
    void Rebuild();
    void OnColumnClick(wxListEvent& event);

    std::string folder_;
    bool preview_ = false;
    bool textures_ = false;
    std::vector<Row> rows_;
    std::vector<size_t> shown_;  ///< indices into rows_, in the order shown
    FileFilter filter_ = FileFilter::All;
    int sortColumn_ = -1;
    bool ascending_ = true;
    size_t counts_[4] = {};
};

}  // namespace kelvane

/*
 * Keeps a run's files as rows of ready text and shows a filtered, sorted selection of them in a
 * virtual list. rows_ holds them in the order they came, and shown_ holds indices into it, so
 * filtering and sorting move numbers and not text. Add extends both while a run goes on, whereas a
 * new filter or sort order rebuilds shown_ from rows_. After each change the item count must be
 * set again, because the control asks for its text by position in shown_.
 */
#include "gui/FileListView.h"

#include <algorithm>

namespace kelvane {

FileListView::FileListView(wxWindow* parent, wxWindowID id)
    : wxListCtrl(parent, id, wxDefaultPosition, wxDefaultSize, wxLC_REPORT | wxLC_VIRTUAL, wxDefaultValidator,
                 "file_list") {
    AppendColumn("File", wxLIST_FORMAT_LEFT, FromDIP(260));
    AppendColumn("Outcome", wxLIST_FORMAT_LEFT, FromDIP(170));
    AppendColumn("Reason", wxLIST_FORMAT_LEFT, FromDIP(360));
    SetItemCount(0);
    Bind(wxEVT_LIST_COL_CLICK, &FileListView::OnColumnClick, this);
}

void FileListView::Reset(const std::string& folder, bool preview, bool textures) {
    folder_ = folder;
    preview_ = preview;
    textures_ = textures;
    rows_.clear();
    shown_.clear();
    std::fill(std::begin(counts_), std::end(counts_), 0);
    SetItemCount(0);
    Refresh();
}

void FileListView::Add(const std::vector<FileRow>& rows) {
    if (rows.empty()) return;
    // Where the new rows begin in shown_; what lies before is already in the chosen order.
    const size_t firstNew = shown_.size();
    for (const FileRow& r : rows) {
        Row row{wxString::FromUTF8(PathInFolder(folder_, r.path)),
                wxString::FromUTF8(OutcomeWord(r.outcome, preview_, textures_)),
                wxString::FromUTF8(WindowReason(r.reason)), GroupOf(r.outcome)};
        ++counts_[static_cast<size_t>(row.group)];
        rows_.push_back(std::move(row));
        if (Passes(rows_.back())) shown_.push_back(rows_.size() - 1);
    }
    if (sortColumn_ >= 0) {
        // Sorted while the run goes: the new rows are sorted among themselves and merged in,
        // not the whole list sorted again for every few files.
        const auto cmp = [this](size_t a, size_t b) { return Before(a, b); };
        const auto mid = shown_.begin() + static_cast<std::ptrdiff_t>(firstNew);
        std::stable_sort(mid, shown_.end(), cmp);
        // The merge is stable: on equal keys the earlier rows stay in front, as in a full Rebuild.
        std::inplace_merge(shown_.begin(), mid, shown_.end(), cmp);
    }
    SetItemCount(static_cast<long>(shown_.size()));
    Refresh();
}

bool FileListView::Before(size_t a, size_t b) const {
    const auto key = [this](size_t i) -> const wxString& {
        const Row& r = rows_[i];
        return sortColumn_ == 0 ? r.path : sortColumn_ == 1 ? r.outcome : r.reason;
    };
    const int c = key(a).CmpNoCase(key(b));
    // Both directions compare strictly, so equal keys count as not before each other and the
    // stable sort leaves them in place.
    return ascending_ ? c < 0 : c > 0;
}

bool FileListView::Passes(const Row& row) const {
    switch (filter_) {
        case FileFilter::All: return true;
        case FileFilter::Converted: return row.group == OutcomeGroup::Converted;
        case FileFilter::Unchanged: return row.group == OutcomeGroup::Unchanged;
        case FileFilter::Skipped: return row.group == OutcomeGroup::Skipped;
        case FileFilter::Failed: return row.group == OutcomeGroup::Failed;
    }
    return true;
}

size_t FileListView::CountOf(FileFilter filter) const {
    if (filter == FileFilter::All) return rows_.size();
    // FileFilter has All in front, so Converted (1) reads counts_[0]. The other filters must keep
    // the order of OutcomeGroup, which Add uses as the index.
    return counts_[static_cast<size_t>(filter) - 1];
}

void FileListView::SetFilter(FileFilter filter) {
    filter_ = filter;
    Rebuild();
}

void FileListView::SortBy(int column) {
    if (column < 0 || column > 2) {
        // A column outside 0 to 2 drops the sorting, and Rebuild then leaves the run's order.
        sortColumn_ = -1;
        ascending_ = true;
    } else if (column == sortColumn_) {
        ascending_ = !ascending_;
    } else {
        sortColumn_ = column;
        ascending_ = true;
    }
    Rebuild();
}

void FileListView::Rebuild() {
    shown_.clear();
    for (size_t i = 0; i < rows_.size(); ++i)
        if (Passes(rows_[i])) shown_.push_back(i);
    // Ties keep the run's order, whichever way the column goes.
    if (sortColumn_ >= 0)
        std::stable_sort(shown_.begin(), shown_.end(), [this](size_t a, size_t b) { return Before(a, b); });
    SetItemCount(static_cast<long>(shown_.size()));
    Refresh();
}

wxString FileListView::Cell(size_t row, int column) const {
    // A position past the end gives empty text, so a request left over from a longer list does no
    // harm.
    if (row >= shown_.size()) return {};
    const Row& r = rows_[shown_[row]];
    return column == 0 ? r.path : column == 1 ? r.outcome : r.reason;
}

wxString FileListView::RowText(size_t row) const { return Cell(row, 0) + "\t" + Cell(row, 1) + "\t" + Cell(row, 2); }

std::vector<size_t> FileListView::SelectedRows() const {
    std::vector<size_t> rows;
    for (long item = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); item != -1;
         item = GetNextItem(item, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        rows.push_back(static_cast<size_t>(item));
    // Without a selection the focused row stands in; with neither, the result is empty.
    if (rows.empty()) {
        const long focused = GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_FOCUSED);
        if (focused >= 0) rows.push_back(static_cast<size_t>(focused));
    }
    return rows;
}

wxString FileListView::OnGetItemText(long item, long column) const {
    return Cell(static_cast<size_t>(item), static_cast<int>(column));
}

void FileListView::OnColumnClick(wxListEvent& event) { SortBy(event.GetColumn()); }

}  // namespace kelvane

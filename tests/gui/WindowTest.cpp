// The main window for real, under a display server: built with its defaults, its layout,
// the handlers and their `runNotCancelled` logic, cancel and close during a run. Saves a
// screenshot of the window (KELVANE_SCREENSHOT, default kelvane-window.png).
#include <gtest/gtest.h>
#include <stdlib.h>

#include <wx/cmdline.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/dirdlg.h>
#include <wx/image.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/choicdlg.h>
#include <wx/statbox.h>
#include <wx/wx.h>

#include <filesystem>
#include <fstream>

#include "gui/Optimizer.h"
#include "gui/OptimizerApp.h"
#include "nif/Nodes.h"
#include "support/NifBuilder.h"

wxIMPLEMENT_APP_NO_MAIN(kelvane::OptimizerApp);

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

Optimizer& Frame() { return *wxGetApp().frame; }

void Pump() {
    for (int i = 0; i < 5; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

class TempDir {
public:
    TempDir() {
        std::string t = (fs::temp_directory_path() / "kelvane-window-XXXXXX").string();
        path_ = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& str() const { return path_; }
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

/// Runs with the working directory in a temporary folder, where the logs land.
class InTempDir {
public:
    InTempDir() : old_(fs::current_path()) { fs::current_path(dir.str()); }
    ~InTempDir() { fs::current_path(old_); }
    TempDir dir;

private:
    fs::path old_;
};

void WriteMeshes(const std::string& folder, int n) {
    fs::create_directories(folder);
    for (int i = 0; i < n; ++i) {
        kelvane::test::NifBuilder b(83);
        NiNode root;
        root.name.index = b.Str("Scene Root");
        b.Add(root);
        const auto bytes = b.Build();
        std::ofstream(folder + "/m" + std::to_string(i) + ".nif", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

void Click(wxButton* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

void QueueClick(wxButton* button) {
    auto* click = new wxCommandEvent(wxEVT_BUTTON, button->GetId());
    click->SetEventObject(button);
    button->GetEventHandler()->QueueEvent(click);
}

void Toggle(wxCheckBox* box, bool value) {
    box->SetValue(value);
    wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
    e.SetEventObject(box);
    e.SetInt(value);
    box->GetEventHandler()->ProcessEvent(e);
}

void PickFolder(const wxString& path) {
    Frame().dirPicker->SetPath(path);
    wxFileDirPickerEvent e(wxEVT_DIRPICKER_CHANGED, Frame().dirPicker, Frame().dirPicker->GetId(), path);
    Frame().dirPicker->GetEventHandler()->ProcessEvent(e);
}

/// Answers every modal dialog without showing it, and remembers what was asked.
class DialogAnswers : public wxModalDialogHook {
public:
    wxString folder;  ///< what the folder dialog answers; empty cancels it
    std::vector<wxString> seen;
    DialogAnswers() { Register(); }
    ~DialogAnswers() override { Unregister(); }

protected:
    int Enter(wxDialog* dialog) override {
        if (auto* dir = dynamic_cast<wxDirDialog*>(dialog)) {
            seen.push_back("dir:" + dir->GetMessage());
            if (folder.empty()) return wxID_CANCEL;
            dir->wxDirDialogBase::SetPath(folder);  // the answer itself, not the native widget's start folder
            return wxID_OK;
        }
        if (auto* choice = dynamic_cast<wxSingleChoiceDialog*>(dialog)) {
            seen.push_back("choice:" + choice->GetTitle() + ":" + choice->GetStringSelection());
            return wxID_OK;
        }
        if (auto* message = dynamic_cast<wxMessageDialog*>(dialog)) {
            seen.push_back("message:" + message->GetCaption() + ":" + message->GetMessage());
            return wxID_OK;
        }
        seen.push_back("other");
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

bool SaveScreenshot(wxWindow& window, const std::string& path) {
    window.Raise();
    window.Update();
    Pump();
    const wxRect rect = window.GetScreenRect();
    wxBitmap bitmap(rect.GetWidth(), rect.GetHeight());
    wxMemoryDC memory(bitmap);
    wxScreenDC screen;
    memory.Blit(0, 0, rect.GetWidth(), rect.GetHeight(), &screen, rect.GetX(), rect.GetY());
    memory.SelectObject(wxNullBitmap);
    return bitmap.SaveFile(path, wxBITMAP_TYPE_PNG);
}

}  // namespace

/// The sizer item that holds `window`, searched through the whole tree.
wxSizerItem* ItemOf(wxSizer* sizer, wxWindow* window) {
    for (wxSizerItem* item : sizer->GetChildren()) {
        if (item->GetWindow() == window) return item;
        if (item->GetSizer())
            if (wxSizerItem* found = ItemOf(item->GetSizer(), window)) return found;
    }
    return nullptr;
}

TEST(Window, DefaultsAndLayout) {
    Optimizer& f = Frame();
    EXPECT_EQ(f.GetTitle(), "Kelvane v3.0.7");
    EXPECT_EQ(f.GetMinSize(), wxSize(475, 370));
    EXPECT_EQ(f.GetMaxSize(), wxDefaultSize);
    EXPECT_TRUE(f.HasFlag(wxTAB_TRAVERSAL));
    EXPECT_EQ(f.GetBackgroundColour(), wxSystemSettings::GetColour(wxSYS_COLOUR_WINDOW));

    struct Box {
        wxCheckBox* box;
        const char* label;
        bool checked, enabled;
        const char* tip;
        const char* parentLabel;  ///< the static box it sits in, "" for the window
    };
    const Box boxes[] = {
        {f.subDirs, "Sub Directories", true, true,
         "All files in the sub directories of the selected folder are processed as well.", ""},
        {f.headParts, "Head Parts Only", false, true, FindOption("headParts").choices[0].tooltip, "Options"},
        {f.cleanSkinning, "Clean Skinning", true, true, "", "Options"},
        {f.calcBounds, "Calculate Bounds", true, true, "Calculates new bounding spheres for meshes.", "Options"},
        {f.removeParallax, "Remove Parallax", true, true, "Removes parallax flags and textures from modded Skyrim meshes.",
         "Options"},
        {f.smoothNormals, "Smooth Normals", false, true, "", "Extras - don't blindly use for everything"},
        {f.smoothSeamNormals, "Smooth Seam Normals", true, false, "", "Extras - don't blindly use for everything"},
        {f.writeLog, "Write Log", true, true,
         "Toggles writing of a log file with information about the optimization process.", ""},
        {f.preview, "Preview", false, true, "Does everything but write: the log says per file what would change.", ""},
        {f.keepBackup, "Keep a backup", true, true,
         "Copies each original to the backup folder before it is rewritten; \"kelvane-cli restore FOLDER\" puts "
         "them back.",
         ""},
    };
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.label);
        EXPECT_EQ(b.box->GetLabel(), b.label);
        if (!b.box->Is3State()) {  // the head-part box is checked below by its three states
            EXPECT_EQ(b.box->GetValue(), b.checked);
        }
        EXPECT_EQ(b.box->IsEnabled(), b.enabled);
        EXPECT_EQ(b.box->GetToolTipText(), b.tip);
        if (*b.parentLabel)
            EXPECT_EQ(static_cast<wxStaticBox*>(b.box->GetParent())->GetLabel(), b.parentLabel);
        else
            EXPECT_EQ(b.box->GetParent(), &f);
    }
    EXPECT_EQ(f.headParts->GetForegroundColour(), wxColour(255, 0, 0));
    // Head parts: half-filled decides per file (the default), checked is for every file.
    EXPECT_TRUE(f.headParts->Is3rdStateAllowedForUser());
    EXPECT_EQ(f.headParts->Get3StateValue(), wxCHK_UNDETERMINED);
    const std::pair<wxCheckBoxState, HeadPartsMode> states[] = {
        {wxCHK_CHECKED, HeadPartsMode::On}, {wxCHK_UNCHECKED, HeadPartsMode::Off},
        {wxCHK_UNDETERMINED, HeadPartsMode::Auto}};
    for (const auto& [state, mode] : states) {
        f.headParts->Set3StateValue(state);
        EXPECT_EQ(f.CollectOptions().headParts, mode);
    }

    EXPECT_EQ(f.dirPicker->GetName(), "dirpicker");
    EXPECT_EQ(f.dirPicker->GetPath(), "");
    EXPECT_TRUE(f.dirPicker->HasTextCtrl());
    EXPECT_TRUE(f.dirPicker->HasFlag(wxDIRP_DIR_MUST_EXIST));
    EXPECT_EQ(f.smoothAngle->GetName(), "wxSpinCtrl");
    EXPECT_EQ(f.smoothAngle->GetValue(), 60);
    EXPECT_EQ(f.smoothAngle->GetMin(), 0);
    EXPECT_EQ(f.smoothAngle->GetMax(), 180);
    EXPECT_FALSE(f.smoothAngle->IsEnabled());

    EXPECT_EQ(f.targetSSE->GetLabel(), "SSE");
    EXPECT_TRUE(f.targetSSE->GetValue());
    EXPECT_TRUE(f.targetSSE->HasFlag(wxRB_GROUP));
    EXPECT_EQ(f.targetSSE->GetToolTipText(), "Chooses the target version for SSE.");
    EXPECT_EQ(f.targetLE->GetLabel(), "LE");
    EXPECT_FALSE(f.targetLE->GetValue());
    EXPECT_EQ(f.targetLE->GetToolTipText(), "Chooses the target version for LE.");
    EXPECT_EQ(f.scanTextures->GetLabel(), "Scan Textures...");
    EXPECT_EQ(f.optimize->GetLabel(), "Optimize");
    EXPECT_TRUE(f.optimize->IsEnabled());

    wxStatusBar* status = f.GetStatusBar();
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->GetName(), "status_line");
    EXPECT_EQ(status->GetFieldsCount(), 2);
    EXPECT_EQ(status->GetStatusText(0), "Ready!");
    EXPECT_EQ(wxWindow::FindWindowByName("gauge"), nullptr);

    // The sizer tree: six rows, a stretchable space, the target row on the right, the
    // preview and backup row, the "Optimize" button taking the width that is left.
    wxSizer* top = f.GetSizer();
    ASSERT_EQ(top->GetItemCount(), 7u);
    EXPECT_TRUE(top->GetItem(3u)->IsSpacer());
    EXPECT_EQ(top->GetItem(3u)->GetProportion(), 1);
    EXPECT_TRUE(top->GetItem(4u)->GetFlag() & wxALIGN_RIGHT);
    EXPECT_EQ(ItemOf(top, f.dirPicker)->GetProportion(), 1);
    EXPECT_EQ(ItemOf(top, f.optimize)->GetProportion(), 1);
    EXPECT_EQ(ItemOf(top, f.scanTextures)->GetProportion(), 0);
    for (wxWindow* w : {static_cast<wxWindow*>(f.headParts), static_cast<wxWindow*>(f.smoothAngle),
                        static_cast<wxWindow*>(f.optimize)})
        EXPECT_EQ(ItemOf(top, w)->GetBorder(), 5);
    auto* options = dynamic_cast<wxFlexGridSizer*>(ItemOf(top, f.headParts)->GetWindow()->GetContainingSizer());
    ASSERT_NE(options, nullptr);
    EXPECT_EQ(options->GetCols(), 2);
    EXPECT_TRUE(options->IsColGrowable(0) && options->IsColGrowable(1));
    auto* extras = dynamic_cast<wxFlexGridSizer*>(f.smoothNormals->GetContainingSizer());
    ASSERT_NE(extras, nullptr);
    EXPECT_FALSE(extras->IsColGrowable(0));
    EXPECT_TRUE(extras->IsColGrowable(1));

    const OptimizerOptions o = f.CollectOptions();
    const OptimizerOptions defaults;
    EXPECT_EQ(o.folder, "");
    EXPECT_EQ(o.subDirs, defaults.subDirs);
    EXPECT_EQ(o.smoothNormals, defaults.smoothNormals);
    EXPECT_EQ(o.smoothAngle, defaults.smoothAngle);
    EXPECT_EQ(o.smoothSeamNormals, defaults.smoothSeamNormals);
    EXPECT_EQ(o.headParts, defaults.headParts);
    EXPECT_EQ(o.removeParallax, defaults.removeParallax);
    EXPECT_EQ(o.cleanSkinning, defaults.cleanSkinning);
    EXPECT_EQ(o.calcBounds, defaults.calcBounds);
    EXPECT_EQ(o.writeLog, defaults.writeLog);
    EXPECT_EQ(o.targetGame, TargetGame::SSE);

    const char* shot = getenv("KELVANE_SCREENSHOT");
    EXPECT_TRUE(SaveScreenshot(f, shot ? shot : "kelvane-window.png"));
}

TEST(Window, SmoothNormalsToggleKeepsValues) {
    Optimizer& f = Frame();
    Toggle(f.smoothNormals, true);
    EXPECT_TRUE(f.smoothAngle->IsEnabled());
    EXPECT_TRUE(f.smoothSeamNormals->IsEnabled());
    f.smoothAngle->SetValue(30);
    f.smoothSeamNormals->SetValue(false);
    Toggle(f.smoothNormals, false);
    EXPECT_FALSE(f.smoothAngle->IsEnabled());
    EXPECT_FALSE(f.smoothSeamNormals->IsEnabled());
    const OptimizerOptions o = f.CollectOptions();
    EXPECT_FALSE(o.smoothNormals);
    EXPECT_EQ(o.smoothAngle, 30);
    EXPECT_FALSE(o.smoothSeamNormals);
    f.smoothAngle->SetValue(60);
    f.smoothSeamNormals->SetValue(true);

    f.targetLE->SetValue(true);
    EXPECT_EQ(f.CollectOptions().targetGame, TargetGame::LE);
    f.targetSSE->SetValue(true);
}

TEST(Window, FolderChangeEnablesOptimize) {
    Optimizer& f = Frame();
    TempDir dir;
    PickFolder(dir.str());
    EXPECT_TRUE(f.optimize->IsEnabled());
    EXPECT_EQ(f.CollectOptions().folder, dir.str());
    PickFolder("");
    EXPECT_FALSE(f.optimize->IsEnabled());

    // Typed into the text field, then erased.
    f.dirPicker->GetTextCtrl()->SetValue(dir.str());
    Pump();
    EXPECT_TRUE(f.optimize->IsEnabled());
    f.dirPicker->GetTextCtrl()->SetValue("");
    Pump();
    EXPECT_FALSE(f.optimize->IsEnabled());

    // Ignored while a run is under way.
    f.runNotCancelled = true;
    PickFolder(dir.str());
    EXPECT_FALSE(f.optimize->IsEnabled());
    f.runNotCancelled = false;
    PickFolder(dir.str());
    EXPECT_TRUE(f.optimize->IsEnabled());
}

TEST(Window, ProgressGaugeInStatusBar) {
    Optimizer& f = Frame();
    f.StartProgress("");
    wxGauge* gauge = f.Gauge();
    ASSERT_NE(gauge, nullptr);
    EXPECT_EQ(gauge->GetName(), "gauge");
    EXPECT_EQ(gauge->GetParent(), f.GetStatusBar());
    EXPECT_EQ(gauge->GetRange(), 10000);
    wxRect field;
    f.GetStatusBar()->GetFieldRect(1, field);
    EXPECT_EQ(gauge->GetPosition(), field.GetPosition());
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Processing...");
    f.StartProgress("again");  // one range at a time
    EXPECT_EQ(f.Gauge(), gauge);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Processing...");

    for (const auto& [p, value] : std::vector<std::pair<float, int>>{{100.0f / 3, 3301}, {200.0f / 3, 6601}, {100.0f, 10000}}) {
        f.UpdateProgress(p, "'x.nif'...");
        EXPECT_EQ(f.ProgressValue(), value);
        EXPECT_EQ(gauge->GetValue(), value);
    }
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "'x.nif'...");
    f.EndProgress("");
    EXPECT_EQ(f.Gauge(), nullptr);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Ready!");
    f.UpdateProgress(50, "ignored");
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Ready!");
    f.EndProgress("ignored");
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Ready!");
}

TEST(Window, RunAndSecondClickCancels) {
    Optimizer& f = Frame();
    InTempDir cwd;
    const std::string folder = cwd.dir / "meshes";
    WriteMeshes(folder, 3);
    PickFolder(folder);

    // Whatever the handler sees while the run is under way.
    wxString labelDuringRun;
    bool gaugeDuringRun = false;
    auto spy = [&](wxCommandEvent& e) {
        labelDuringRun = f.optimize->GetLabel();
        gaugeDuringRun = f.Gauge() != nullptr;
        e.Skip();
    };
    f.optimize->Bind(wxEVT_BUTTON, spy);
    QueueClick(f.optimize);  // handled at the run's first yield
    Click(f.optimize);
    f.optimize->Unbind(wxEVT_BUTTON, spy);

    EXPECT_EQ(labelDuringRun, "Cancel");
    EXPECT_TRUE(gaugeDuringRun);
    EXPECT_EQ(f.optimize->GetLabel(), "Optimize");
    EXPECT_FALSE(f.runNotCancelled);
    EXPECT_EQ(f.Gauge(), nullptr);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Ready!");
    const std::string log = ReadText(cwd.dir / "Kelvane.txt");
    EXPECT_EQ(Count(log, "Loading '"), 1u);
    EXPECT_EQ(Count(log, "[SUCCESS] Saved file."), 1u);
    EXPECT_NE(log.find("[INFO] 3 file(s) were found."), std::string::npos);
    EXPECT_EQ(log.substr(log.size() - 21), "\r\nProgram finished.\r\n");

    // Uncancelled, the whole folder: the file converted before is left as it is now.
    Click(f.optimize);
    const std::string second = ReadText(cwd.dir / "Kelvane.txt");
    EXPECT_EQ(Count(second, "[SUCCESS] Saved file."), 2u);
    EXPECT_EQ(Count(second, "[INFO] Left as it is: the file is SSE"), 1u);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(1).substr(0, 47), "2 converted, 0 unchanged, 1 skipped, 0 failed i");
}

TEST(Window, PreviewAndKeepABackup) {
    Optimizer& f = Frame();
    InTempDir cwd;
    const std::string folder = cwd.dir / "meshes";
    WriteMeshes(folder, 2);
    const auto before = ReadText(folder + "/m0.nif");
    PickFolder(folder);
    EXPECT_EQ(f.backupFolderText->GetLabel(), wxString::FromUTF8("Backup: " + folder + " (Kelvane backup)"));
    f.preview->SetValue(true);
    Click(f.optimize);
    EXPECT_EQ(ReadText(folder + "/m0.nif"), before);
    EXPECT_FALSE(fs::exists(folder + " (Kelvane backup)"));
    EXPECT_NE(ReadText(cwd.dir / "Kelvane.txt").find("[INFO] Preview: the file would be saved"), std::string::npos);
    f.preview->SetValue(false);
    Click(f.optimize);
    EXPECT_NE(ReadText(folder + "/m0.nif"), before);
    EXPECT_EQ(ReadText(folder + " (Kelvane backup)/m0.nif"), before);
    EXPECT_TRUE(fs::exists(folder + " (Kelvane backup)/kelvane-backup.txt"));
    PickFolder("");
}

TEST(Window, CloseDuringRunStopsIt) {
    Optimizer& f = Frame();
    InTempDir cwd;
    const std::string folder = cwd.dir / "meshes";
    WriteMeshes(folder, 3);
    PickFolder(folder);
    f.CallAfter([&f] { f.Close(); });
    Click(f.optimize);
    EXPECT_FALSE(f.IsBeingDeleted());
    EXPECT_TRUE(f.IsShown());
    EXPECT_EQ(wxGetApp().frame, &f);
    EXPECT_EQ(Count(ReadText(cwd.dir / "Kelvane.txt"), "Loading '"), 1u);
    EXPECT_EQ(f.optimize->GetLabel(), "Optimize");
}

TEST(Window, LogThatCannotBeCreatedIsReportedOnce) {
    Optimizer& f = Frame();
    InTempDir cwd;
    fs::create_directory(cwd.dir / "Kelvane.txt");  // a folder where the log should go
    const std::string folder = cwd.dir / "meshes";
    WriteMeshes(folder, 2);
    PickFolder(folder);
    Click(f.optimize);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Log file could not be written.");
    EXPECT_NE(ReadText(folder + "/m1.nif").find("Optimized with Kelvane v3.0.7."), std::string::npos);  // the run went on
    EXPECT_EQ(f.Gauge(), nullptr);
    EXPECT_EQ(f.optimize->GetLabel(), "Optimize");
}

TEST(Window, ForcedCloseDuringRunWaitsForTheRun) {
    // A close that cannot be refused still lets the run in hand finish with the window.
    Optimizer* main = wxGetApp().frame;
    auto* other = new Optimizer(nullptr, wxID_ANY, "other");
    other->Show();
    wxGetApp().frame = other;
    InTempDir cwd;
    const std::string folder = cwd.dir / "meshes";
    WriteMeshes(folder, 3);
    other->dirPicker->SetPath(folder);
    other->CallAfter([other] { other->Close(true); });
    Click(other->optimize);
    EXPECT_EQ(Count(ReadText(cwd.dir / "Kelvane.txt"), "Loading '"), 1u);
    EXPECT_NE(ReadText(cwd.dir / "Kelvane.txt").find("Program finished."), std::string::npos);
    wxTheApp->ProcessIdle();
    EXPECT_EQ(wxGetApp().frame, nullptr);  // gone once the run returned
    wxGetApp().frame = main;
}

TEST(Window, ScanTexturesDialogs) {
    Optimizer& f = Frame();
    InTempDir cwd;
    DialogAnswers answers;

    // Cancelling the folder dialog returns straight to idle.
    Click(f.scanTextures);
    EXPECT_EQ(answers.seen, std::vector<wxString>{"dir:Choose the path to scan textures in..."});
    EXPECT_FALSE(fs::exists(cwd.dir / "Kelvane (Texture Scan).txt"));
    EXPECT_EQ(f.optimize->GetLabel(), "Optimize");
    EXPECT_FALSE(f.runNotCancelled);

    // A clean folder ends with the message box.
    fs::create_directories(cwd.dir / "textures");
    answers.folder = wxString::FromUTF8(cwd.dir / "textures");
    answers.seen.clear();
    Click(f.scanTextures);
    ASSERT_EQ(answers.seen.size(), 2u);
    EXPECT_EQ(answers.seen[1], "message:Message:No issues were detected.");
    EXPECT_NE(ReadText(cwd.dir / "Kelvane (Texture Scan).txt").find("[SUCCESS] No issues were detected."),
              std::string::npos);

    // Findings end with the report list.
    std::ofstream(cwd.dir / "textures/old.tga") << "x";
    answers.seen.clear();
    Click(f.scanTextures);
    ASSERT_EQ(answers.seen.size(), 2u);
    EXPECT_TRUE(answers.seen[1].StartsWith("choice:Warnings:")) << answers.seen[1];
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Ready!");
    EXPECT_FALSE(f.runNotCancelled);
}

TEST(Window, CommandLineFilesAreKept) {
    OptimizerApp& app = wxGetApp();
    const char* args[] = {"kelvane", "a.nif", "sub/b.nif", "c"};
    wxCmdLineParser parser(4, const_cast<char**>(args));
    app.OnInitCmdLine(parser);
    ASSERT_EQ(parser.Parse(false), 0);
    EXPECT_TRUE(app.OnCmdLineParsed(parser));
    ASSERT_EQ(app.fileParams.size(), 3u);
    EXPECT_EQ(app.fileParams[1], "sub/b.nif");
    wxCmdLineParser none(1, const_cast<char**>(args));
    app.OnInitCmdLine(none);
    ASSERT_EQ(none.Parse(false), 0);
    app.OnCmdLineParsed(none);
    EXPECT_TRUE(app.fileParams.empty());
}

TEST(Window, CloseWhenIdleEndsIt) {
    // Last: the window goes away.
    Optimizer& f = Frame();
    EXPECT_TRUE(f.Close());
    wxTheApp->ProcessIdle();  // top-level windows are deleted once idle
    EXPECT_EQ(wxGetApp().frame, nullptr);
}

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    wxInitAllImageHandlers();
    if (!wxEntryStart(argc, argv)) return 2;
    if (!wxTheApp->CallOnInit()) return 2;
    Pump();
    const int result = RUN_ALL_TESTS();
    if (wxGetApp().frame) wxGetApp().frame->Destroy();
    Pump();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}

// The main window for real, under a display server and a window manager: built with its
// defaults, a layout that keeps every control inside the client area, the handlers and
// their `runNotCancelled` logic, cancel and close during a run, the outcome of a run, the scan
// report. Screenshots at start, during and after a run and after a failed run go to
// KELVANE_ARTIFACTS (default: the working directory), named with KELVANE_SHOT_SUFFIX.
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
#include <wx/clipbrd.h>
#include <wx/evtloop.h>
#include <wx/statbox.h>
#include <wx/wx.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

// The screenshots come from the X server the tests run on (Xvfb).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "gui/CommandLine.h"
#include "gui/Optimizer.h"
#include "gui/OptimizerApp.h"
#include "gui/RunOutcome.h"
#include "gui/ScanReport.h"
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
    int messageAnswer = wxID_OK;  ///< what message dialogs answer
    std::function<void(ScanReportDialog&)> onReport;  ///< runs while the report is "shown"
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
        if (auto* report = dynamic_cast<ScanReportDialog*>(dialog)) {
            seen.push_back("report:" + report->GetTitle() + ":" + report->list->GetString(0));
            if (onReport) onReport(*report);
            return wxID_OK;
        }
        if (auto* message = dynamic_cast<wxMessageDialog*>(dialog)) {
            seen.push_back("message:" + message->GetCaption() + ":" + message->GetMessage());
            if (!message->GetExtendedMessage().empty()) seen.back() += "|" + message->GetExtendedMessage();
            return messageAnswer;
        }
        seen.push_back("other");
        return wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

/// Where screenshots go, with the run's suffix ("-2x" for the scaled pass).
std::string ShotPath(const std::string& name) {
    const char* dir = getenv("KELVANE_ARTIFACTS");
    const char* suffix = getenv("KELVANE_SHOT_SUFFIX");
    return std::string(dir && *dir ? dir : ".") + "/kelvane-" + name + (suffix ? suffix : "") + ".png";
}

bool LoopUntil(const std::function<bool()>& done, double seconds = 20);

/// Lets the toolkit paint what is pending (GTK 3 paints from its frame clock, not on
/// request), also from inside a run's own yield.
void Paint(wxWindow& window) {
    window.Refresh();
    window.Update();
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        for (int i = 0; i < 10; ++i) loop->DispatchTimeout(10);
    else
        LoopUntil([] { return false; }, 0.15);
}

/// Copies what the X server shows of the window, frame included, straight from the
/// screen (the toolkit's screen device context can hand back an older picture).
bool CaptureWindow(wxFrame& window, const std::string& path) {
    Paint(window);
    // The client area's place comes from the X server itself.
    const wxPoint client = window.ClientToScreen(wxPoint(0, 0));
    const wxSize outer = window.GetSize();
    const wxSize inner = window.GetClientSize();
    const int bar = window.GetStatusBar() ? window.GetStatusBar()->GetSize().y : 0;
    const int side = (outer.x - inner.x) / 2;
    const int top = std::max(0, outer.y - inner.y - bar - side);
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const int screen = DefaultScreen(display);
    const wxRect all(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    // In physical pixels: the toolkit's scale applies to positions and sizes alike.
    const double scale = window.GetContentScaleFactor();
    const wxRect want(wxPoint(static_cast<int>((client.x - side) * scale), static_cast<int>((client.y - top) * scale)),
                      wxSize(static_cast<int>(outer.x * scale), static_cast<int>((outer.y + 6) * scale)));
    const wxRect part = want.Intersect(all);
    bool ok = false;
    if (!part.IsEmpty()) {
        XImage* shot = XGetImage(display, RootWindow(display, screen), part.x, part.y, part.width, part.height,
                                 AllPlanes, ZPixmap);
        if (shot) {
            wxImage image(part.width, part.height);
            for (int y = 0; y < part.height; ++y)
                for (int x = 0; x < part.width; ++x) {
                    const unsigned long pixel = XGetPixel(shot, x, y);
                    image.SetRGB(x, y, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
                }
            XDestroyImage(shot);
            ok = image.SaveFile(path, wxBITMAP_TYPE_PNG);
        }
    }
    XCloseDisplay(display);
    return ok;
}

/// Runs a real event loop (clicks from the X server are dispatched by it, and a run may
/// yield inside it) until `done` holds or `seconds` pass.
bool LoopUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    wxGUIEventLoop loop;
    bool ok = false;
    wxTimer timer;
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (done()) ok = true;
        if (ok || std::chrono::steady_clock::now() > deadline) loop.Exit();
    });
    timer.Start(20);
    loop.Run();
    timer.Stop();
    return ok;
}

/// Every control of `frame` lies inside its client area at no less than its minimum size,
/// and the status bar with what it holds lies inside the frame.
void ExpectEveryControlInside(wxFrame& frame) {
    const wxSize client = frame.GetClientSize();
    const wxRect clientRect(wxPoint(0, 0), client);
    ASSERT_GT(client.x, 0);
    ASSERT_GT(client.y, 0);
    EXPECT_GE(client.x, frame.GetMinClientSize().x);
    EXPECT_GE(client.y, frame.GetMinClientSize().y);
    wxStatusBar* status = frame.GetStatusBar();
    std::function<void(wxWindow*)> visit = [&](wxWindow* parent) {
        for (wxWindow* w : parent->GetChildren()) {
            if (!w->IsShown() || w->IsTopLevel()) continue;
            const wxRect r(frame.ScreenToClient(w->GetScreenPosition()), w->GetSize());
            if (w == status || w->GetParent() == status) {
                const wxRect bar(status->GetScreenPosition(), status->GetSize());
                const wxRect outer = frame.GetScreenRect();
                EXPECT_TRUE(outer.Contains(bar)) << "status bar " << bar.x << "," << bar.y << " outside the frame";
                if (w != status) {
                    EXPECT_TRUE(bar.Contains(wxRect(w->GetScreenPosition(), w->GetSize())))
                        << w->GetName() << " outside the status bar";
                }
                continue;
            }
            SCOPED_TRACE(std::string(w->GetName().utf8_string()) + " '" + w->GetLabel().utf8_string() + "'");
            EXPECT_TRUE(clientRect.Contains(r)) << r.x << "," << r.y << " " << r.width << "x" << r.height
                                                << " outside the client area " << client.x << "x" << client.y;
            if (w->GetContainingSizer()) {
                const wxSize min = w->GetEffectiveMinSize();
                EXPECT_GE(r.height, min.y);
                EXPECT_GE(r.width, min.x);
            }
            if (w->GetChildren().size() && !dynamic_cast<wxSpinCtrl*>(w) && !dynamic_cast<wxDirPickerCtrl*>(w))
                visit(w);
        }
    };
    visit(&frame);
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
    // The content's best size is the minimum (once the window manager has shown the window
    // and the toolkit knows the controls' sizes); the design's size is the start where it fits.
    EXPECT_TRUE(LoopUntil([&f] { return f.GetMinClientSize() == f.GetSizer()->ComputeFittingClientSize(&f); }, 5))
        << f.GetMinClientSize().x << "x" << f.GetMinClientSize().y << " min " << f.GetMinSize().x << "x"
        << f.GetMinSize().y << " size " << f.GetSize().x << "x" << f.GetSize().y << " client " << f.GetClientSize().x
        << "x" << f.GetClientSize().y << " bar " << f.GetStatusBar()->GetSize().y << " fit "
        << f.GetSizer()->ComputeFittingClientSize(&f).y << " c2w " << f.ClientToWindowSize(wxSize(100, 100)).y;
    EXPECT_GE(f.GetClientSize().x, std::max(f.FromDIP(475), f.GetMinClientSize().x));
    EXPECT_GE(f.GetClientSize().y, std::max(f.FromDIP(340), f.GetMinClientSize().y));
    EXPECT_EQ(f.GetMaxSize(), wxDefaultSize);
    EXPECT_TRUE(f.GetIcons().GetIconCount() >= 3) << "the project's icon";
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
        {f.removeParallax, "Remove Parallax", true, true,
         "Removes parallax flags and textures from modded Skyrim meshes.", "Options"},
        {f.smoothNormals, "Smooth Normals", false, true, "", "Extras - don't blindly use for everything"},
        {f.smoothSeamNormals, "Smooth Seam Normals", true, false, "", "Extras - don't blindly use for everything"},
        {f.verify, "Verify Saves", true, true,
         "Loads every new file again before it replaces the old one and compares its shapes with the original; a "
         "file that disagrees is not written.",
         ""},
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
    const std::pair<wxCheckBoxState, HeadPartsMode> states[] = {{wxCHK_CHECKED, HeadPartsMode::On},
                                                                {wxCHK_UNCHECKED, HeadPartsMode::Off},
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
    EXPECT_EQ(o.verify, defaults.verify);
    EXPECT_EQ(o.targetGame, TargetGame::SSE);

    Pump();
    ExpectEveryControlInside(f);
    EXPECT_TRUE(CaptureWindow(f, ShotPath("start")));
}

TEST(Window, LayoutHoldsWhenResized) {
    Optimizer& f = Frame();
    const wxSize start = f.GetSize();
    // Smaller than the content: the minimum holds. Larger: the controls spread out.
    for (const wxSize size : {wxSize(120, 90), wxSize(900, 640), start}) {
        SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
        f.SetSize(size);
        Pump();
        LoopUntil([] { return false; }, 0.2);  // the window manager's answer to the resize
        f.Layout();
        Pump();
        ExpectEveryControlInside(f);
    }
    f.SetSize(900, 640);
    LoopUntil([] { return false; }, 0.2);
    f.Layout();
    EXPECT_GT(f.optimize->GetSize().x, f.scanTextures->GetSize().x * 2) << "\"Optimize\" takes the width left";
    f.SetSize(start);
    LoopUntil([] { return false; }, 0.2);
    f.Layout();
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
    ASSERT_NE(f.GaugeText(), nullptr);
    f.ShowFileCount(12, 810);
    EXPECT_EQ(f.GaugeText()->GetLabel(), "12 / 810");
    EXPECT_LE(gauge->GetRect().GetRight(), f.GaugeText()->GetRect().GetLeft()) << "the count sits beside the gauge";
    EXPECT_TRUE(field.Contains(f.GaugeText()->GetRect()));
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Processing...");
    f.StartProgress("again");  // one range at a time
    EXPECT_EQ(f.Gauge(), gauge);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Processing...");

    for (const auto& [p, value] :
         std::vector<std::pair<float, int>>{{100.0f / 3, 3301}, {200.0f / 3, 6601}, {100.0f, 10000}}) {
        f.UpdateProgress(p, "'x.nif'...");
        EXPECT_EQ(f.ProgressValue(), value);
        EXPECT_EQ(gauge->GetValue(), value);
    }
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "'x.nif'...");
    f.EndProgress("");
    EXPECT_EQ(f.Gauge(), nullptr);
    EXPECT_EQ(f.GaugeText(), nullptr);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Ready!");
    f.UpdateProgress(50, "ignored");
    f.ShowFileCount(1, 2);
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Ready!");
    f.EndProgress("ignored");
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Ready!");
}

TEST(Window, RealClickRunsAndReportsTheOutcome) {
    Optimizer& f = Frame();
    InTempDir cwd;
    const std::string folder = cwd.dir / "meshes";
    WriteMeshes(folder, 3);
    PickFolder(folder);
    wxString opened;
    f.openFile = [&](const wxString& path) {
        opened = path;
        return true;
    };

    // What the window shows once the first file is done, taken inside the run's yield.
    wxString optimizeLabel, scanLabel, count;
    bool running = false;
    auto spy = [&](wxCommandEvent& e) {
        f.CallAfter([&] {
            running = f.Running();
            optimizeLabel = f.optimize->GetLabel();
            scanLabel = f.scanTextures->GetLabel();
            count = f.GaugeText() ? f.GaugeText()->GetLabel() : "no count";
            ExpectEveryControlInside(f);
            EXPECT_TRUE(CaptureWindow(f, ShotPath("running")));
        });
        e.Skip();
    };
    f.optimize->Bind(wxEVT_BUTTON, spy);
    // A click from the X server at the button's place on the screen: the button is there.
    f.Raise();
    Pump();
    LoopUntil([] { return false; }, 0.3);
    const wxPoint at = f.optimize->GetScreenRect().GetPosition() + f.optimize->GetSize() / 2;
    const std::string click =
        "xdotool mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1";
    ASSERT_EQ(system(click.c_str()), 0) << click;
    ASSERT_TRUE(LoopUntil([&] { return !f.Running() && fs::exists(cwd.dir / "Kelvane.txt"); }))
        << "the click did not start a run";
    f.optimize->Unbind(wxEVT_BUTTON, spy);

    EXPECT_TRUE(running);
    EXPECT_EQ(optimizeLabel, "Cancel");
    EXPECT_EQ(scanLabel, "Cancel") << "the second button cancels too, and says so";
    EXPECT_EQ(count, "1 / 3");
    EXPECT_EQ(f.optimize->GetLabel(), "Optimize");
    EXPECT_EQ(f.scanTextures->GetLabel(), "Scan Textures...");
    EXPECT_EQ(Count(ReadText(cwd.dir / "Kelvane.txt"), "[SUCCESS] Saved file."), 3u);

    const std::string log = fs::canonical(cwd.dir / "Kelvane.txt").string();
    const wxString status = f.GetStatusBar()->GetStatusText(0);
    EXPECT_TRUE(status.StartsWith("Done, 3 files: 3 saved, 0 failed, in ")) << status;
    EXPECT_TRUE(status.EndsWith(" Log: " + wxString::FromUTF8(log))) << status;
    ASSERT_NE(f.LogLink(), nullptr);
    EXPECT_TRUE(f.LogLink()->IsShown());
    EXPECT_EQ(f.LastLogPath(), wxString::FromUTF8(log));
    wxHyperlinkEvent follow(f.LogLink(), f.LogLink()->GetId(), f.LogLink()->GetURL());
    f.LogLink()->GetEventHandler()->ProcessEvent(follow);
    EXPECT_EQ(opened, wxString::FromUTF8(log));
    Pump();
    ExpectEveryControlInside(f);
    EXPECT_TRUE(CaptureWindow(f, ShotPath("done")));

    // A desktop that cannot open the log: said in the status bar.
    f.openFile = [](const wxString&) { return false; };
    f.LogLink()->GetEventHandler()->ProcessEvent(follow);
    EXPECT_TRUE(f.GetStatusBar()->GetStatusText(0).StartsWith("The log could not be opened: "))
        << f.GetStatusBar()->GetStatusText(0);
    f.openFile = nullptr;
}

TEST(Window, EitherButtonCancelsAndSaysSo) {
    Optimizer& f = Frame();
    for (wxButton* button : {f.optimize, f.scanTextures}) {
        SCOPED_TRACE(button->GetLabel().utf8_string());
        InTempDir cwd;
        const std::string folder = cwd.dir / "meshes";
        WriteMeshes(folder, 3);
        PickFolder(folder);

        wxString statusAfterCancel;
        f.CallAfter([&] {
            Click(button);  // at the run's first yield
            statusAfterCancel = f.GetStatusBar()->GetStatusText(0);
        });
        Click(f.optimize);

        EXPECT_EQ(statusAfterCancel, "Cancelling: the run stops after the file in hand...");
        EXPECT_EQ(f.optimize->GetLabel(), "Optimize");
        EXPECT_EQ(f.scanTextures->GetLabel(), "Scan Textures...");
        EXPECT_FALSE(f.runNotCancelled);
        EXPECT_FALSE(f.Running());
        EXPECT_EQ(f.Gauge(), nullptr);
        const wxString status = f.GetStatusBar()->GetStatusText(0);
        EXPECT_TRUE(status.StartsWith("Cancelled after 1 of 3 files: 1 saved, 0 failed, in ")) << status;
        const std::string log = ReadText(cwd.dir / "Kelvane.txt");
        EXPECT_EQ(Count(log, "Loading '"), 1u);
        EXPECT_EQ(Count(log, "[SUCCESS] Saved file."), 1u);
        EXPECT_NE(log.find("[INFO] 3 file(s) were found."), std::string::npos);
        EXPECT_EQ(log.substr(log.size() - 21), "\r\nProgram finished.\r\n");
    }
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

TEST(Window, FailedRunShowsTheTotalsAndOpensTheLog) {
    Optimizer& f = Frame();
    InTempDir cwd;
    const std::string folder = cwd.dir / "meshes";
    WriteMeshes(folder, 2);
    std::ofstream(folder + "/broken.nif") << "not a mesh";
    PickFolder(folder);
    wxString opened;
    f.openFile = [&](const wxString& path) {
        opened = path;
        return true;
    };
    DialogAnswers answers;
    answers.messageAnswer = wxID_YES;  // "Open Log"
    Click(f.optimize);

    const std::string log = fs::canonical(cwd.dir / "Kelvane.txt").string();
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_EQ(answers.seen[0], wxString::FromUTF8("message:Kelvane:1 of 3 files could not be optimized: 1 could not be "
                                                  "read. Those files were left as they were.|The log names every file "
                                                  "and the reason:\n" +
                                                  log));
    EXPECT_EQ(opened, wxString::FromUTF8(log));
    const wxString status = f.GetStatusBar()->GetStatusText(0);
    EXPECT_TRUE(status.StartsWith("Done, 3 files: 2 saved, 1 failed, in ")) << status;
    EXPECT_EQ(ReadText(folder + "/broken.nif"), "not a mesh");
    Pump();
    ExpectEveryControlInside(f);
    EXPECT_TRUE(CaptureWindow(f, ShotPath("failed")));

    // Without a log there is nothing to open: the dialog says how to get one.
    f.writeLog->SetValue(false);
    answers.seen.clear();
    opened.clear();
    answers.messageAnswer = wxID_OK;
    Click(f.optimize);
    f.writeLog->SetValue(true);
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_TRUE(
        answers.seen[0].EndsWith("|Tick \"Write Log\" and run again to have every file and the reason written "
                                 "to the log."))
        << answers.seen[0];
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(f.LogLink()->IsShown());
    EXPECT_FALSE(f.GetStatusBar()->GetStatusText(0).Contains("Log:"));
    f.openFile = nullptr;
}

TEST(Window, CloseDuringRunAsksOnce) {
    Optimizer& f = Frame();
    InTempDir cwd;
    const std::string folder = cwd.dir / "meshes";
    WriteMeshes(folder, 3);
    PickFolder(folder);
    DialogAnswers answers;

    // "Keep Running": the run goes on to the end.
    answers.messageAnswer = wxID_NO;
    f.CallAfter([&f] { f.Close(); });
    Click(f.optimize);
    ASSERT_EQ(answers.seen.size(), 1u);
    EXPECT_EQ(answers.seen[0], "message:Kelvane:A run is under way. Stop it after the file in hand?");
    EXPECT_EQ(Count(ReadText(cwd.dir / "Kelvane.txt"), "Loading '"), 3u);
    EXPECT_TRUE(f.IsShown());

    // "Stop": the run stops after the file in hand and the window stays, saying so.
    answers.seen.clear();
    answers.messageAnswer = wxID_YES;
    f.CallAfter([&f] { f.Close(); });
    Click(f.optimize);
    EXPECT_EQ(answers.seen.size(), 1u);
    EXPECT_FALSE(f.IsBeingDeleted());
    EXPECT_TRUE(f.IsShown());
    EXPECT_EQ(wxGetApp().frame, &f);
    EXPECT_EQ(Count(ReadText(cwd.dir / "Kelvane.txt"), "Loading '"), 1u);
    EXPECT_EQ(f.optimize->GetLabel(), "Optimize");
    EXPECT_TRUE(f.GetStatusBar()->GetStatusText(0).StartsWith("Cancelled after 1 of 3 files"))
        << f.GetStatusBar()->GetStatusText(0);
}

TEST(Window, SecondCloseWhileStoppingClosesOnceTheRunReturns) {
    Optimizer* main = wxGetApp().frame;
    auto* other = new Optimizer(nullptr, wxID_ANY, "other");
    other->Show();
    wxGetApp().frame = other;
    InTempDir cwd;
    const std::string folder = cwd.dir / "meshes";
    WriteMeshes(folder, 3);
    other->dirPicker->SetPath(folder);
    DialogAnswers answers;
    answers.messageAnswer = wxID_YES;
    other->CallAfter([other] { other->Close(); });
    other->CallAfter([other] { other->Close(); });
    Click(other->optimize);
    EXPECT_EQ(answers.seen.size(), 1u) << "asked once";
    EXPECT_EQ(Count(ReadText(cwd.dir / "Kelvane.txt"), "Loading '"), 1u);
    EXPECT_NE(ReadText(cwd.dir / "Kelvane.txt").find("Program finished."), std::string::npos);
    wxTheApp->ProcessIdle();
    EXPECT_EQ(wxGetApp().frame, nullptr);
    wxGetApp().frame = main;
}

TEST(Window, LogThatCannotBeCreatedIsReportedOnce) {
    Optimizer& f = Frame();
    InTempDir cwd;
    fs::create_directory(cwd.dir / "Kelvane.txt");  // a folder where the log should go
    const std::string folder = cwd.dir / "meshes";
    WriteMeshes(folder, 2);
    PickFolder(folder);
    Click(f.optimize);
    const wxString status = f.GetStatusBar()->GetStatusText(0);
    EXPECT_TRUE(status.StartsWith("Done, 2 files: 2 saved, 0 failed, in ")) << status;
    EXPECT_TRUE(status.EndsWith(". Log file could not be written.")) << status;
    EXPECT_FALSE(f.LogLink()->IsShown());
    EXPECT_NE(ReadText(folder + "/m1.nif").find("Optimized with Kelvane v3.0.7."),
              std::string::npos);  // the run went on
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

    // Cancelling the folder dialog returns straight to idle; the chooser starts at the
    // folder picked for the meshes.
    fs::create_directories(cwd.dir / "textures");
    PickFolder(wxString::FromUTF8(cwd.dir / "textures"));
    Click(f.scanTextures);
    EXPECT_EQ(answers.seen, std::vector<wxString>{"dir:Choose the path to scan textures in..."});
    EXPECT_EQ(f.ScanStartFolder(), wxString::FromUTF8(cwd.dir / "textures"));
    EXPECT_FALSE(fs::exists(cwd.dir / "Kelvane (Texture Scan).txt"));
    EXPECT_EQ(f.optimize->GetLabel(), "Optimize");
    EXPECT_EQ(f.scanTextures->GetLabel(), "Scan Textures...");
    EXPECT_FALSE(f.runNotCancelled);
    EXPECT_FALSE(f.Running());

    // A clean folder ends with the message box.
    answers.folder = wxString::FromUTF8(cwd.dir / "textures");
    answers.seen.clear();
    Click(f.scanTextures);
    ASSERT_EQ(answers.seen.size(), 2u);
    EXPECT_EQ(answers.seen[1], "message:Message:No issues were detected.");
    EXPECT_NE(ReadText(cwd.dir / "Kelvane (Texture Scan).txt").find("[SUCCESS] No issues were detected."),
              std::string::npos);
    EXPECT_TRUE(f.GetStatusBar()->GetStatusText(0).StartsWith("Scanned 0 textures: no issues, in "))
        << f.GetStatusBar()->GetStatusText(0);

    // Findings end with the report list, which copies and saves as it is shown.
    std::ofstream(cwd.dir / "textures/old.tga") << "x";
    answers.seen.clear();
    wxString text, clipboard, saveError, badSaveError;
    answers.onReport = [&](ScanReportDialog& report) {
        EXPECT_EQ(report.copyButton->GetLabel(), "Copy");
        EXPECT_EQ(report.saveButton->GetLabel(), "Save as...");
        text = report.ReportText();
        EXPECT_TRUE(report.CopyToClipboard());
        if (wxTheClipboard->Open()) {
            wxTextDataObject data;
            if (wxTheClipboard->GetData(data)) clipboard = data.GetText();
            wxTheClipboard->Close();
        }
        EXPECT_TRUE(report.SaveTo(wxString::FromUTF8(cwd.dir / "list.txt"), saveError)) << saveError;
        EXPECT_FALSE(report.SaveTo(wxString::FromUTF8(cwd.dir / "no/such/folder/list.txt"), badSaveError));
    };
    Click(f.scanTextures);
    ASSERT_EQ(answers.seen.size(), 2u);
    const std::string tga = cwd.dir / "textures/old.tga";
    EXPECT_EQ(answers.seen[1], wxString::FromUTF8("report:Warnings:" + tga));
    EXPECT_TRUE(text.StartsWith(wxString::FromUTF8(tga) + "\n- ")) << text;
    EXPECT_TRUE(text.EndsWith("\n"));
    EXPECT_EQ(clipboard, text);
    EXPECT_EQ(wxString::FromUTF8(ReadText(cwd.dir / "list.txt")), text);
    EXPECT_TRUE(badSaveError.StartsWith(
        wxString::FromUTF8("'" + (cwd.dir / "no/such/folder/list.txt") + "' could not be written: ")))
        << badSaveError;
    EXPECT_TRUE(f.GetStatusBar()->GetStatusText(0).StartsWith("Scanned 1 texture: 1 texture with issues, in "))
        << f.GetStatusBar()->GetStatusText(0);
    EXPECT_FALSE(f.runNotCancelled);
    PickFolder("");
    f.optimize->Enable();
}

TEST(Window, CommandLine) {
    OptimizerApp& app = wxGetApp();
    struct Case {
        std::vector<const char*> args;
        int parse;  ///< wxCmdLineParser::Parse's answer: 0 accepted, above 0 refused
        size_t params;
    };
    const Case cases[] = {
        {{"kelvane"}, 0, 0},
        {{"kelvane", "some/folder"}, 0, 1},
        {{"kelvane", "one", "two"}, 1, 0},
        {{"kelvane", "--frobnicate"}, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args.back() : "(none)");
        wxCmdLineParser parser(static_cast<int>(c.args.size()), const_cast<char**>(c.args.data()));
        app.OnInitCmdLine(parser);
        const int parsed = parser.Parse(false);
        EXPECT_EQ(parsed > 0, c.parse > 0);
        if (parsed != 0) continue;
        EXPECT_TRUE(app.OnCmdLineParsed(parser));
        EXPECT_EQ(app.fileParams.size(), c.params);
    }

    // --help and --version answer before the toolkit starts; "--" ends the options.
    struct Info {
        std::vector<const char*> args;
        std::optional<int> status;
        const char* starts;
    };
    const Info infos[] = {
        {{"kelvane", "--help"}, 0, "Usage: kelvane [OPTIONS] [FOLDER]\n"},
        {{"kelvane", "folder", "-h"}, 0, "Usage: kelvane [OPTIONS] [FOLDER]\n"},
        {{"kelvane", "--version"}, 0, "kelvane 3.0.7\nLicence: MIT"},
        {{"kelvane", "--", "--help"}, std::nullopt, ""},
        {{"kelvane", "folder"}, std::nullopt, ""},
    };
    for (const auto& info : infos) {
        SCOPED_TRACE(info.args.back());
        std::ostringstream out;
        EXPECT_EQ(AnswerInfoOptions(static_cast<int>(info.args.size()), info.args.data(), out), info.status);
        EXPECT_EQ(out.str().rfind(info.starts, 0), 0u) << out.str();
    }

    // The folder fills the picker; anything else is named in the status bar.
    Optimizer& f = Frame();
    TempDir dir;
    f.StartWithFolder(wxString::FromUTF8(dir.str()));
    EXPECT_EQ(f.dirPicker->GetPath(), wxString::FromUTF8(dir.str()));
    EXPECT_TRUE(f.optimize->IsEnabled());
    f.StartWithFolder(wxString::FromUTF8(dir / "missing"));
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), wxString::FromUTF8("Not a folder: " + (dir / "missing")));
    EXPECT_EQ(f.dirPicker->GetPath(), wxString::FromUTF8(dir.str()));
    PickFolder("");
    f.optimize->Enable();
}

TEST(RunOutcome, Texts) {
    EXPECT_EQ(DurationText(0.04), "0.0 s");
    EXPECT_EQ(DurationText(3.46), "3.4 s");
    EXPECT_EQ(DurationText(42.9), "42 s");
    EXPECT_EQ(DurationText(185), "3 min 05 s");

    BatchSummary s;
    s.filesFound = 810;
    s.filesDone = 810;
    s.saved = 800;
    s.loadFailed = 3;
    s.convertFailed = 2;
    s.saveFailed = 5;
    EXPECT_EQ(BatchOutcomeText(s, 123, "/tmp/Kelvane.txt"),
              "Done, 810 files: 800 saved, 10 failed, in 2 min 03 s. Log: /tmp/Kelvane.txt");
    EXPECT_EQ(BatchFailureMessage(s),
              "10 of 810 files could not be optimized: 3 could not be read, 2 could not be "
              "converted, 5 could not be written back. Those files were left as they were.");
    s.cancelled = true;
    s.filesDone = 253;
    s.saved = 250;
    s.convertFailed = s.saveFailed = 0;
    EXPECT_EQ(BatchOutcomeText(s, 41, ""), "Cancelled after 253 of 810 files: 250 saved, 3 failed, in 41 s.");
    s.logFailed = true;
    EXPECT_EQ(BatchOutcomeText(s, 1, "/tmp/Kelvane.txt"),
              "Cancelled after 253 of 810 files: 250 saved, 3 failed, in 1.0 s. Log file could not be written.");
    EXPECT_EQ(BatchOutcomeText(BatchSummary{}, 0, "/l"), "No meshes (*.nif, *.btr, *.bto) found. Log: /l");

    ScanResult r;
    r.filesFound = 40;
    r.filesChecked = 12;
    r.cancelled = true;
    r.issues["a.dds"] = {"x"};
    EXPECT_EQ(ScanOutcomeText(r, 0.5, "/s.txt"),
              "Cancelled after 12 of 40 files: 1 texture with issues, in 0.5 s. Log: /s.txt");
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
    if (system("command -v xdotool >/dev/null") != 0) {
        fprintf(stderr, "xdotool is not installed (scripts/setup.sh installs it)\n");
        return 2;
    }
    Pump();
    const int result = RUN_ALL_TESTS();
    if (wxGetApp().frame) wxGetApp().frame->Destroy();
    Pump();
    wxTheApp->OnExit();
    wxEntryCleanup();
    return result;
}

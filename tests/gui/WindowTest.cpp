// The main window for real, under a display server and a window manager (openbox): its
// layout at every size, the run on its own thread with the command line's engine, the
// file list, the outcome in the command line's words, the checks before a run, the log
// beside the mod, the settings kept across starts, drag and drop, restoring a backup and
// the texture scan. Screenshots go to KELVANE_ARTIFACTS (default: the working directory),
// named with KELVANE_SHOT_SUFFIX.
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
#include <wx/config.h>
#include <wx/dnd.h>
#include <wx/tooltip.h>
#include <wx/evtloop.h>
#include <wx/statbox.h>
#include <wx/wx.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <sys/stat.h>

// The screenshots come from the X server the tests run on (Xvfb).
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include "gui/CommandLine.h"
#include "gui/Optimizer.h"
#include "gui/OptimizerApp.h"
#include "gui/RestoreDialog.h"
#include "gui/RunOutcome.h"
#include "gui/ScanReport.h"
#include "support/Corpus.h"
#include "nif/Nodes.h"
#include "support/NifBuilder.h"

// Defines wxGetApp() and names OptimizerApp as the application class, but leaves out the toolkit's
// own main. The main at the end starts wxWidgets by hand instead, so that GoogleTest can run
// between start-up and cleanup.
wxIMPLEMENT_APP_NO_MAIN(kelvane::OptimizerApp);

using namespace kelvane;
namespace fs = std::filesystem;

namespace {

// Reads the application's pointer on each call instead of keeping it, since some tests point it at
// another window for a while. It must not be null here: once the last test has closed the window,
// Frame() can no longer be used.
Optimizer& Frame() { return *wxGetApp().frame; }

// Handles what is queued right now, without waiting for anything that takes time; LoopUntil is for
// that.
void Pump() {
    // Several rounds, because handling one event can queue another, as a CallAfter or a layout
    // does, and a single pass could leave that one behind.
    for (int i = 0; i < 5; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

// A folder of its own for one test. Tests put the mod in a subfolder of it, because a run writes
// its log and backup beside the mod: with the mod at dir / "Mod" these land inside the folder too,
// and go with it.
class TempDir {
public:
    TempDir() {
        // mkdtemp replaces the six X's in place, so it needs a writable buffer and not a literal.
        // The pointer it returns leads into that buffer, and path_ takes a copy before the buffer
        // goes.
        std::string t = (fs::temp_directory_path() / "kelvane-window-XXXXXX").string();
        path_ = ::mkdtemp(t.data());
    }
    ~TempDir() {
        std::error_code ec;
        // The overload with an error code, so that a file that cannot be removed does not throw
        // out of a destructor.
        fs::remove_all(path_, ec);
    }
    const std::string& str() const { return path_; }
    // Only joins the text; nothing is created, so a test can also use it to name a path that must
    // not exist.
    std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

private:
    std::string path_;
};

/// Runs with the working directory in a temporary folder, where the logs land.
class InTempDir {
public:
    // The members are set up in the order they are declared, so dir exists before this body
    // changes into it.
    InTempDir() : old_(fs::current_path()) { fs::current_path(dir.str()); }
    // Goes back before the member dir is destroyed, which happens after this body, so the folder
    // being removed is no longer the working directory.
    ~InTempDir() { fs::current_path(old_); }
    TempDir dir;

private:
    fs::path old_;
};

// Writes m0.nif up to m(n-1).nif, each with nothing but a root node. Files already there are
// overwritten, so calling it again on a folder whose files were converted brings back the
// unconverted ones.
void WriteMeshes(const std::string& folder, int n) {
    fs::create_directories(folder);
    for (int i = 0; i < n; ++i) {
        kelvane::test::NifBuilder b(83);
        NiNode root;
        root.name.index = b.Str("Scene Root");
        b.Add(root);
        const auto bytes = b.Build();
        // The stream is a temporary that ends with this statement, so each file is flushed and
        // closed before the next one is written and before a run reads it.
        std::ofstream(folder + "/m" + std::to_string(i) + ".nif", std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }
}

std::string ReadText(const std::string& path) {
    // Binary, so that the "\r\n" line ends the log checks look for arrive unchanged. A file that
    // cannot be opened reads as an empty text, which makes a search in it fail instead of
    // throwing.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts occurrences that do not overlap: after a hit the search goes on behind it, so "aa" is
// found twice in "aaaa". The text looked for must not be empty, or the position would never move
// on.
size_t Count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

// Runs the button's handlers before it returns, with no pointer or focus involved. The event goes
// straight to the handlers and does not pass the toolkit's check that the button is enabled, so a
// test that cares about that checks IsEnabled itself.
void Click(wxButton* button) {
    wxCommandEvent click(wxEVT_BUTTON, button->GetId());
    click.SetEventObject(button);
    button->GetEventHandler()->ProcessEvent(click);
}

// SetValue alone sends no event, so the handlers that grey or enable other controls would not run.
// Where a test only needs the value to be read when the run starts, it calls SetValue directly.
void Toggle(wxCheckBox* box, bool value) {
    box->SetValue(value);
    wxCommandEvent e(wxEVT_CHECKBOX, box->GetId());
    e.SetEventObject(box);
    e.SetInt(value);
    box->GetEventHandler()->ProcessEvent(e);
}

// Declared ahead because the helpers below use it before its body. The default time limit belongs
// here and may not be repeated at the definition. With a condition that stays false it serves as a
// pause during which events are still handled.
bool LoopUntil(const std::function<bool()>& done, double seconds = 20);

void PickFolder(const wxString& path) {
    // The window is shared by the tests, so many of them end by passing an empty path here, to
    // leave no folder behind for the next one.
    Frame().folderBox->SetValue(path);  // as typed: the text event follows
    Pump();
}

/// Waits for the window's run to end, with a real event loop (the run's news comes
/// through it).
bool WaitForEnd(Optimizer& f, double seconds = 120) {
    // Also true when no run was started, since it only looks for "not running". A caller that must
    // know that a run took place has to check its outcome as well.
    return LoopUntil([&f] { return !f.Running(); }, seconds);
}

/// Starts a run as a click on "Optimize" does and waits for its end.
void RunToEnd(Optimizer& f) {
    // ASSERT_TRUE returns from this helper only: after a timeout the calling test is marked as
    // failed but carries on with its next line.
    Click(f.optimize);
    ASSERT_TRUE(WaitForEnd(f)) << "the run did not end";
}

/// The files under `dir`, relative, with their bytes.
std::map<std::string, std::string> Tree(const std::string& dir) {
    // Comparing two of these maps compares names and contents at once, so a file added, removed or
    // altered makes them differ. Folders without files do not show up.
    std::map<std::string, std::string> files;
    // A folder that does not exist gives an empty map, where the directory iterator would throw.
    if (!fs::exists(dir)) return files;
    for (const auto& e : fs::recursive_directory_iterator(dir))
        if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = ReadText(e.path().string());
    return files;
}

/// Copies a corpus folder, made writable (the corpus is read-only).
void CopyWritable(const fs::path& from, const std::string& to) {
    fs::create_directories(to);
    for (const auto& e : fs::directory_iterator(from)) {
        // Subfolders are not followed; a test that wants one copies it with a call of its own.
        if (!e.is_regular_file()) continue;
        const fs::path target = fs::path(to) / e.path().filename();
        fs::copy_file(e.path(), target, fs::copy_options::overwrite_existing);
        // Adds the owner's bits and leaves the others as copied. Without the write bit the copies
        // would be read-only like their source, and a run would skip them.
        fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add);
    }
}

/// Answers every modal dialog without showing it, and remembers what was asked.
class DialogAnswers : public wxModalDialogHook {
public:
    wxString folder;  ///< what the folder dialog answers; empty cancels it
    int messageAnswer = wxID_OK;  ///< what message dialogs answer
    std::function<void(ScanReportDialog&)> onReport;  ///< runs while the report is "shown"
    std::function<int(wxDialog&)> onOther;  ///< answers any other dialog
    std::vector<wxString> seen;
    // The hook works from construction to destruction, so the object has to live for as long as a
    // dialog may come up. Outside that time a modal dialog would really open and wait for a user.
    DialogAnswers() { Register(); }
    ~DialogAnswers() override { Unregister(); }

protected:
    // A value other than wxID_NONE becomes the result of ShowModal and the dialog is never shown.
    // Each path here returns such an id, so the test is not left waiting. The dialog's kind goes
    // into `seen` as a prefix ("dir:", "report:", "message:", "other:").
    int Enter(wxDialog* dialog) override {
        if (auto* dir = dynamic_cast<wxDirDialog*>(dialog)) {
            seen.push_back("dir:" + dir->GetMessage());
            if (folder.empty()) return wxID_CANCEL;
            dir->wxDirDialogBase::SetPath(folder);  // the answer itself, not the native widget's start folder
            return wxID_OK;
        }
        if (auto* report = dynamic_cast<ScanReportDialog*>(dialog)) {
            seen.push_back("report:" + report->GetTitle() + ":" + report->list->GetString(0));
            // The report is only reachable during this call, so a test that needs its text copies
            // it out in onReport.
            if (onReport) onReport(*report);
            return wxID_OK;
        }
        if (auto* message = dynamic_cast<wxMessageDialog*>(dialog)) {
            seen.push_back("message:" + message->GetCaption() + ":" + message->GetMessage());
            // The extended message follows after a "|", so that one entry holds the whole
            // question.
            if (!message->GetExtendedMessage().empty()) seen.back() += "|" + message->GetExtendedMessage();
            return messageAnswer;
        }
        seen.push_back("other:" + dialog->GetTitle());
        return onOther ? onOther(*dialog) : wxID_OK;
    }
    void Exit(wxDialog*) override {}
};

/// Where screenshots go, with the run's suffix ("-2x" for the scaled pass).
std::string ShotPath(const std::string& name) {
    // Unset and empty both mean the working directory. ShotPath("start") gives
    // "./kelvane-start.png", and with the suffix "-2x" it gives "./kelvane-start-2x.png".
    const char* dir = getenv("KELVANE_ARTIFACTS");
    const char* suffix = getenv("KELVANE_SHOT_SUFFIX");
    return std::string(dir && *dir ? dir : ".") + "/kelvane-" + name + (suffix ? suffix : "") + ".png";
}

/// Lets the toolkit paint what is pending (GTK 3 paints from its frame clock, not on
/// request), also from inside a run's own yield.
void Paint(wxWindow& window) {
    window.Refresh();
    window.Update();
    // Inside a running loop, that loop is driven directly, ten times for at most 10 ms each.
    // Without one, a loop has to be started for the frame clock to tick at all.
    if (wxEventLoopBase* loop = wxEventLoopBase::GetActive())
        for (int i = 0; i < 10; ++i) loop->DispatchTimeout(10);
    else
        LoopUntil([] { return false; }, 0.15);
}

/// Copies what the X server shows of the window, frame included, straight from the
/// screen (the toolkit's screen device context can hand back an older picture).
bool CaptureWindow(wxTopLevelWindow& window, const std::string& path) {
    // The pointer off the window, so no tooltip covers it.
    if (system("xdotool mousemove 0 0 >/dev/null 2>&1") != 0) return false;
    // Gives the pointer's move time to reach the window, so that a tooltip already open can close
    // before the picture is taken.
    LoopUntil([] { return false; }, 0.3);
    Paint(window);
    // The client area's place comes from the X server itself.
    const wxPoint client = window.ClientToScreen(wxPoint(0, 0));
    const wxSize outer = window.GetSize();
    const wxSize inner = window.GetClientSize();
    auto* frame = dynamic_cast<wxFrame*>(&window);
    // The status bar and the menu bar count in the outer height but not in the client height, so
    // both must come off before what is left can be taken for the title bar.
    const int bar = frame && frame->GetStatusBar() ? frame->GetStatusBar()->GetSize().y : 0;
    const int menu = frame && frame->GetMenuBar() ? frame->GetMenuBar()->GetSize().y : 0;
    // The width differs by the two side borders, so half of it is one border. The height below
    // takes the bottom border to be as thick.
    const int side = (outer.x - inner.x) / 2;
    // Distance from the frame's top edge to the client area. With an outer size of 800x640, a
    // client area of 790x560, a status bar of 22 and a menu of 25, side is 5 and the title bar 640
    // - 560 - 22 - 25 - 5 = 28, so top is 28 + 25 = 53. The maximum keeps a window without
    // decorations from giving a negative title bar.
    const int top = std::max(0, outer.y - inner.y - bar - menu - side) + menu;
    // A connection separate from the toolkit's, to the server named by DISPLAY. Each path after
    // this one must reach XCloseDisplay.
    Display* display = XOpenDisplay(nullptr);
    if (!display) return false;
    const int screen = DefaultScreen(display);
    const wxRect all(0, 0, DisplayWidth(display, screen), DisplayHeight(display, screen));
    // In physical pixels: the toolkit's scale applies to positions and sizes alike.
    const double scale = window.GetContentScaleFactor();
    const wxRect want(wxPoint(static_cast<int>((client.x - side) * scale), static_cast<int>((client.y - top) * scale)),
                      wxSize(static_cast<int>(outer.x * scale), static_cast<int>((outer.y + 6) * scale)));
    // XGetImage on the root window fails with an X error when the rectangle leaves the screen, and
    // Xlib's default handler for that ends the process. So only the part on the screen is asked
    // for, and an empty part counts as a failed capture.
    const wxRect part = want.Intersect(all);
    bool ok = false;
    if (!part.IsEmpty()) {
        // Taken from the root window, since the window manager's frame is not part of the
        // toolkit's own window.
        XImage* shot = XGetImage(display, RootWindow(display, screen), part.x, part.y, part.width, part.height,
                                 AllPlanes, ZPixmap);
        if (shot) {
            wxImage image(part.width, part.height);
            for (int y = 0; y < part.height; ++y)
                for (int x = 0; x < part.width; ++x) {
                    // Reads the pixel as 0xRRGGBB, the layout of the usual 24-bit screens:
                    // 0x3366CC gives 51, 102, 204. A screen with another layout would give wrong
                    // colours.
                    const unsigned long pixel = XGetPixel(shot, x, y);
                    image.SetRGB(x, y, (pixel >> 16) & 0xFF, (pixel >> 8) & 0xFF, pixel & 0xFF);
                }
            XDestroyImage(shot);
            // Works only because main has installed the image handlers; without the PNG one
            // SaveFile returns false.
            ok = image.SaveFile(path, wxBITMAP_TYPE_PNG);
        }
    }
    XCloseDisplay(display);
    return ok;
}

/// Runs a real event loop (clicks from the X server are dispatched by it, and a run may
/// yield inside it) until `done` holds or `seconds` pass.
bool LoopUntil(const std::function<bool()>& done, double seconds) {
    // A steady clock, so that a change of the system time neither cuts the wait short nor
    // stretches it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    wxGUIEventLoop loop;
    bool ok = false;
    wxTimer timer;
    // Runs on the window's thread about every 20 ms. The condition is asked before the clock is
    // looked at, so one that comes true on the last tick still counts. Because it is called again
    // and again, tests also use it to count ticks or to act midway. A condition that takes long
    // itself can carry the wait past the deadline.
    timer.Bind(wxEVT_TIMER, [&](wxTimerEvent&) {
        if (done()) ok = true;
        if (ok || std::chrono::steady_clock::now() > deadline) loop.Exit();
    });
    timer.Start(20);
    loop.Run();
    // The handler refers to locals of this function, so the timer must not fire once they are
    // gone.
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
    // A std::function and not a plain lambda, since it calls itself for the children.
    std::function<void(wxWindow*)> visit = [&](wxWindow* parent) {
        for (wxWindow* w : parent->GetChildren()) {
            // Hidden controls have no meaningful place, top-level windows such as dialogs are
            // children without lying inside, and the menu bar sits outside the client area.
            if (!w->IsShown() || w->IsTopLevel() || w == frame.GetMenuBar()) continue;
            // GetPosition would be relative to the direct parent. Going through screen coordinates
            // gives each control, however deeply nested, a place in the frame's own client area.
            const wxRect r(frame.ScreenToClient(w->GetScreenPosition()), w->GetSize());
            if (w == status || w->GetParent() == status) {
                // The status bar is not part of the client area either, so it is compared with the
                // whole frame, both in screen coordinates.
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
            // Only what a sizer places is promised its minimum size.
            if (w->GetContainingSizer()) {
                const wxSize min = w->GetEffectiveMinSize();
                EXPECT_GE(r.height, min.y);
                EXPECT_GE(r.width, min.x);
            }
            // The parts inside spin controls and folder pickers are laid out by wxWidgets itself,
            // so the check stops at their outer edge.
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

/// Every control a user works with says what it does.
TEST(Window, DefaultsAndLayout) {
    // Needs the window as it starts: the status text "Ready!" and the defaults no longer hold once
    // another test has run something. It stands first because GoogleTest runs the tests of a suite
    // in the order they are defined, unless told to shuffle.
    Optimizer& f = Frame();
    EXPECT_EQ(f.GetTitle(), "Kelvane v3.0.7");
    // Waits instead of checking once, since the fitting size can still change while the toolkit
    // settles fonts and styles after the window is shown.
    EXPECT_TRUE(LoopUntil([&f] { return f.GetMinClientSize() == f.GetSizer()->ComputeFittingClientSize(&f); }, 5));
    // wxDefaultSize here means that no upper limit is set, so the window can grow freely.
    EXPECT_EQ(f.GetMaxSize(), wxDefaultSize);
    EXPECT_TRUE(f.GetIcons().GetIconCount() >= 3) << "the project's icon";

    struct Box {
        wxCheckBox* box;
        const char* label;
        bool checked;
        const char* key;  ///< the options table's entry whose tooltip it shows; "" for the window's own
    };
    const Box boxes[] = {
        {f.subDirs, "Sub Directories", true, "subDirs"},
        {f.cleanSkinning, "Clean Skinning", true, "cleanSkinning"},
        {f.calcBounds, "Calculate Bounds", true, "calcBounds"},
        {f.removeParallax, "Remove Parallax", true, "removeParallax"},
        {f.verify, "Verify Saves", true, "verify"},
        {f.smoothNormals, "Smooth Normals", false, "smoothNormals"},
        {f.smoothSeamNormals, "Smooth Seam Normals", true, "smoothSeamNormals"},
        {f.preview, "Preview", false, "preview"},
        {f.force, "Rewrite read-only files", false, "force"},
        {f.keepLinks, "Write through hard links", false, "keepLinks"},
        {f.writeLog, "Write Log", true, "writeLog"},
        {f.keepBackup, "Keep a backup", true, ""},
        {f.useOutput, "Write into another folder:", false, ""},
    };
    // Letters in lower case, because a mnemonic works regardless of case. insert reports false in
    // `second` when the letter is already there, which is how a duplicate is found.
    std::set<wxChar> mnemonics;
    for (const auto& b : boxes) {
        SCOPED_TRACE(b.label);
        EXPECT_EQ(b.box->GetLabelText(), b.label);
        EXPECT_EQ(b.box->GetValue(), b.checked);
        if (*b.key) { EXPECT_EQ(b.box->GetToolTipText(), wxString::FromUTF8(FindOption(b.key).tooltip)); }
        EXPECT_FALSE(b.box->GetToolTipText().empty());
        // Every box has a mnemonic of its own.
        const int amp = b.box->GetLabel().Find('&');
        // Has to be an ASSERT, since the next line reads the character after the "&". For a label
        // such as "&Preview" amp is 0 and the letter is the one at index 1, stored as "p".
        ASSERT_NE(amp, wxNOT_FOUND) << b.box->GetLabel();
        EXPECT_TRUE(mnemonics.insert(wxTolower(b.box->GetLabel()[static_cast<size_t>(amp) + 1])).second)
            << "mnemonic used twice: " << b.box->GetLabel();
    }
    for (wxWindow* w : std::initializer_list<wxWindow*>{
             f.folderBox, f.browse, f.headParts, f.smoothAngle, f.outputPicker->GetTextCtrl(), f.targetSSE, f.targetLE,
             f.scanTextures, f.restore, f.optimize, f.copyRows, f.saveReport})
        EXPECT_FALSE(w->GetToolTipText().empty()) << w->GetName() << " '" << w->GetLabel() << "' has no tooltip";
    for (wxButton* b : {f.browse, f.scanTextures, f.restore, f.optimize})
        EXPECT_NE(b->GetLabel().Find('&'), wxNOT_FOUND);

    // Head parts: a choice whose three values say what they do.
    ASSERT_EQ(f.headParts->GetCount(), 3u);
    EXPECT_EQ(f.headParts->GetString(0), "Automatic");
    EXPECT_EQ(f.headParts->GetString(1), "Every file");
    EXPECT_EQ(f.headParts->GetString(2), "Never");
    EXPECT_EQ(f.headParts->GetSelection(), 0);
    EXPECT_TRUE(f.headParts->GetToolTipText().Contains("Every file: every file is a head part"));
    // Automatic comes last on purpose: the comparison with the defaults further down needs the
    // choice back at its first value.
    for (const auto& [index, mode] : std::vector<std::pair<int, HeadPartsMode>>{
             {1, HeadPartsMode::On}, {2, HeadPartsMode::Off}, {0, HeadPartsMode::Auto}}) {
        f.headParts->SetSelection(index);
        EXPECT_EQ(f.CollectOptions().headParts, mode);
    }

    EXPECT_EQ(f.Folder(), "");
    EXPECT_EQ(f.smoothAngle->GetValue(), 60);
    EXPECT_FALSE(f.smoothAngle->IsEnabled());
    EXPECT_FALSE(f.smoothSeamNormals->IsEnabled());
    EXPECT_TRUE(f.targetSSE->GetValue());
    EXPECT_FALSE(f.outputPicker->IsEnabled());
    // Nothing to run on yet.
    EXPECT_FALSE(f.optimize->IsEnabled());
    EXPECT_FALSE(f.scanTextures->IsEnabled());
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Ready!");
    EXPECT_NE(f.GetMenuBar()->FindMenuItem("Settings", "Reset to Defaults"), wxNOT_FOUND);

    const OptimizerOptions o = f.CollectOptions();
    const OptimizerOptions defaults;
    // Walks the whole options table instead of a list kept here, so an option added to the table
    // is compared as well, and a window that starts with a different value fails under that
    // option's key.
    for (const OptionInfo& info : OptionTable()) EXPECT_EQ(info.Get(o), info.Get(defaults)) << info.key;

    Pump();
    ExpectEveryControlInside(f);
    EXPECT_TRUE(CaptureWindow(f, ShotPath("start")));
}

TEST(Window, LayoutHoldsWhenResized) {
    Optimizer& f = Frame();
    const wxSize start = f.GetSize();
    const int clientAtStart = f.GetClientSize().y, listAtStart = f.fileList->GetSize().y,
              outcomeAtStart = f.outcome->GetSize().y;
    // 120x90 is less than the window needs, so the checks see whether its minimum size holds. The
    // starting size comes last, to hand the shared window on as it was.
    for (const wxSize size : {wxSize(120, 90), wxSize(1000, 740), start}) {
        SCOPED_TRACE(::testing::Message() << size.x << "x" << size.y);
        f.SetSize(size);
        Pump();
        LoopUntil([] { return false; }, 0.3);  // the window manager's answer to the resize
        f.Layout();
        Pump();
        ExpectEveryControlInside(f);
        // Compares the size asked for, not the one reached, since the window manager and the
        // minimum size may change the latter.
        if (size.x == 120) { EXPECT_TRUE(CaptureWindow(f, ShotPath("small"))); }
        if (size.x == 1000) {
            // The height gained goes to the list (and to the outcome's lines, which wrap
            // at the new width), not to stretched controls.
            const int gained = f.GetClientSize().y - clientAtStart;
            const int toList = f.fileList->GetSize().y - listAtStart;
            const int toOutcome = f.outcome->GetSize().y - outcomeAtStart;
            EXPECT_GT(gained, 50);
            // Allows 8 pixels for spacing and rounding. If the window gains 200, a list that grows
            // by 150 and an outcome that grows by 45 make 195, which is enough against 192.
            EXPECT_GE(toList + toOutcome, gained - 8) << "the list takes the height the window gains";
            EXPECT_LE(f.optimize->GetSize().y, f.scanTextures->GetSize().y + 2) << "no button is stretched";
            EXPECT_TRUE(CaptureWindow(f, ShotPath("large")));
        }
    }
}

TEST(Window, EmptyOrMissingFolderIsRefusedBeforeAnythingIsTouched) {
    Optimizer& f = Frame();
    // The working directory is the empty folder too, so a log written to the current directory by
    // mistake would show up in the listing at the end.
    InTempDir cwd;
    PickFolder("");
    EXPECT_FALSE(f.optimize->IsEnabled());
    EXPECT_FALSE(f.scanTextures->IsEnabled());
    EXPECT_FALSE(f.StartOptimize());
    EXPECT_TRUE(f.OutcomeText().Contains("Choose a folder first.")) << f.OutcomeText();

    const std::string missing = cwd.dir / "NoSuchMod";
    const std::string notAFolder = cwd.dir / "file.txt";
    // A path that exists but is no folder must get a different reason from one that does not
    // exist.
    std::ofstream(notAFolder) << "x";
    for (const auto& [path, why] :
         std::vector<std::pair<std::string, std::string>>{{missing, "The folder '" + missing + "' does not exist."},
                                                          {notAFolder, "'" + notAFolder + "' is not a folder."}}) {
        SCOPED_TRACE(path);
        PickFolder(wxString::FromUTF8(path));
        EXPECT_TRUE(f.optimize->IsEnabled()) << "a folder is typed: the click is answered";
        EXPECT_FALSE(f.StartOptimize());
        EXPECT_FALSE(f.Running());
        EXPECT_EQ(f.OutcomeText(), wxString::FromUTF8("Nothing was done: " + why));
        EXPECT_FALSE(f.StartScan());
    }
    // Nothing was created: no backup folder, no manifest, no log, anywhere.
    std::vector<std::string> made;
    for (const auto& e : fs::recursive_directory_iterator(cwd.dir.str())) made.push_back(e.path().string());
    // The only entry allowed is the file this test wrote itself.
    EXPECT_EQ(made, std::vector<std::string>{notAFolder});
    PickFolder("");
}

TEST(Window, RefusedBackupSaysWhyAndChangesNothing) {
    Optimizer& f = Frame();
    TempDir dir;
    const std::string folder = dir / "Mod";
    WriteMeshes(folder, 2);
    const auto before = Tree(folder);
    // A plain file at the path of the backup folder makes creating that folder fail, whatever the
    // permissions are. The run has to stop there, before it touches a mesh it could not back up.
    std::ofstream(folder + " (Kelvane backup)") << "a file where the backup folder would go";
    PickFolder(wxString::FromUTF8(folder));
    RunToEnd(f);
    EXPECT_EQ(Tree(folder), before);
    const wxString text = f.OutcomeText();
    EXPECT_TRUE(text.StartsWith("Nothing was changed: ")) << text;
    EXPECT_TRUE(text.Contains(wxString::FromUTF8(folder + " (Kelvane backup)"))) << text;
    EXPECT_FALSE(text.Contains("No meshes")) << text;
    // LogLink can be null when no log was ever offered, hence the check before IsShown.
    EXPECT_FALSE(f.LogLink() && f.LogLink()->IsShown()) << "no log was written";
    PickFolder("");
}

/// A folder with a little of everything: meshes to convert, a broken one, a read-only one.
std::string MixedMod(const TempDir& dir) {
    // Six files in all: four good ones, broken.nif and the read-only one. Totals such as "6 files:
    // 4 converted, 0 unchanged, 1 skipped, 1 failed" in the tests below rest on these numbers, so
    // a file added here changes them.
    const std::string folder = dir / "MixedMod";
    WriteMeshes(folder + "/meshes", 4);
    std::ofstream(folder + "/meshes/broken.nif") << "not a mesh";
    WriteMeshes(folder + "/locked", 1);
    // Takes the write bit from everyone on the file alone. Its folder stays writable, so the
    // temporary folder can still be deleted.
    fs::permissions(folder + "/locked/m0.nif",
                    fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                    fs::perm_options::remove);
    return folder;
}

TEST(Window, RunOnItsOwnThreadListsEveryFileAndTellsTheOutcome) {
    Optimizer& f = Frame();
    TempDir dir;
    const std::string folder = MixedMod(dir);
    PickFolder(wxString::FromUTF8(folder));
    f.jobs = 3;

    // A real click from the X server starts it; during the run the options are greyed, the
    // one button that cancels reads "Cancel" and the scan cannot start. Looked at right
    // after the click is handled, before any news of the run (which may be over at once).
    bool sawRunning = false, optionsGreyed = true, oneCancel = false;
    // Handlers bound later are called first, so this one runs before the window's own. It
    // therefore does not look at once but queues the look with CallAfter, which comes after the
    // click has been handled and the run started.
    auto spy = [&](wxCommandEvent& e) {
        f.CallAfter([&] {
            sawRunning = f.Running();
            // Each control is combined into the flag, which starts out true. It would stay true if
            // this code never ran, so only together with sawRunning does it prove anything.
            for (wxWindow* w :
                 std::initializer_list<wxWindow*>{f.folderBox, f.subDirs, f.headParts, f.preview, f.keepBackup, f.force,
                                                  f.targetLE, f.restore, f.smoothAngle, f.smoothSeamNormals})
                optionsGreyed = optionsGreyed && !w->IsEnabled();
            oneCancel = f.optimize->GetLabelText() == "Cancel" && !f.scanTextures->IsEnabled() &&
                        f.scanTextures->GetLabelText() == "Scan Textures";
        });
        // Passes the click on to the window's own handler; without it no run would start.
        e.Skip();
    };
    f.optimize->Bind(wxEVT_BUTTON, spy);
    f.Raise();
    Pump();
    LoopUntil([] { return false; }, 0.3);
    // The centre of the button in screen coordinates, which is what xdotool expects.
    const wxPoint at = f.optimize->GetScreenRect().GetPosition() + f.optimize->GetSize() / 2;
    const std::string click =
        "xdotool mousemove --sync " + std::to_string(at.x) + " " + std::to_string(at.y) + " click 1";
    ASSERT_EQ(system(click.c_str()), 0) << click;
    // sawRunning is needed because "not running" also holds before the click has arrived.
    const bool ended = LoopUntil([&] { return sawRunning && !f.Running(); });
    // The handler refers to locals of this test, and the window outlives them.
    f.optimize->Unbind(wxEVT_BUTTON, spy);
    ASSERT_TRUE(ended) << "the click did not start a run";
    EXPECT_TRUE(optionsGreyed);
    EXPECT_TRUE(oneCancel);
    EXPECT_EQ(f.optimize->GetLabelText(), "Optimize");
    EXPECT_TRUE(f.headParts->IsEnabled());
    EXPECT_EQ(f.LastPlan().settings.jobs, 3u);

    // The outcome in the command line's totals, the skip and the failure with their reasons.
    const wxString text = f.OutcomeText();
    EXPECT_TRUE(text.StartsWith("6 files: 4 converted, 0 unchanged, 1 skipped, 1 failed, in ")) << text;
    EXPECT_TRUE(text.Contains("Skipped: 1 read-only (\"Rewrite read-only files\" rewrites it).")) << text;
    // The log names the window's option too; the command line's names its flag.
    EXPECT_NE(ReadText(dir / "Kelvane (MixedMod).txt").find("read-only (\"Rewrite read-only files\" rewrites it)"),
              std::string::npos);
    EXPECT_TRUE(text.Contains("Failed, left as it was: 1 ")) << text;
    EXPECT_FALSE(text.Lower().Contains("saved")) << text;
    const std::string log = fs::path(dir / "Kelvane (MixedMod).txt").string();
    EXPECT_TRUE(text.Contains(wxString::FromUTF8("Log: " + log))) << text;
    EXPECT_TRUE(fs::exists(log));
    EXPECT_TRUE(f.LogLink() && f.LogLink()->IsShown());

    // Every file in the list, relative to the mod; the failed one a click away.
    ASSERT_EQ(f.fileList->Shown(), 6u);
    // The buttons' order is fixed: 0 shows all rows, 3 the skipped ones and 4 the failed ones.
    EXPECT_EQ(f.filters[4]->GetLabelText(), "Failed (1)");
    EXPECT_EQ(f.filters[3]->GetLabelText(), "Skipped (1)");
    f.filters[4]->SetValue(true);
    // Setting a radio button from code sends no event, so the list would keep its old filter
    // without this one.
    wxCommandEvent pick(wxEVT_RADIOBUTTON, f.filters[4]->GetId());
    pick.SetEventObject(f.filters[4]);
    f.filters[4]->GetEventHandler()->ProcessEvent(pick);
    ASSERT_EQ(f.fileList->Shown(), 1u);
    EXPECT_EQ(f.fileList->Cell(0, 0), wxString("meshes") + wxFILE_SEP_PATH + "broken.nif");
    EXPECT_TRUE(f.fileList->Cell(0, 1).StartsWith("failed"));
    EXPECT_FALSE(f.fileList->Cell(0, 2).empty());
    Pump();
    EXPECT_TRUE(CaptureWindow(f, ShotPath("failures")));

    // A row copies as text.
    f.fileList->SetItemState(0, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
    ASSERT_TRUE(f.CopySelectedRows());
    wxString clip;
    // The clipboard is shared by the whole display and has to be opened before it is read and
    // closed afterwards, or other users of it stay locked out.
    if (wxTheClipboard->Open()) {
        wxTextDataObject data;
        if (wxTheClipboard->GetData(data)) clip = data.GetText();
        wxTheClipboard->Close();
    }
    EXPECT_EQ(clip, f.fileList->RowText(0) + "\n");

    // Sorted by any column, either way; back to all.
    f.filters[0]->SetValue(true);
    // Set on the list directly, because the SetValue before it moves the button but does not tell
    // the list.
    f.fileList->SetFilter(FileFilter::All);
    // Sorting by the same column again turns the order round, and -1 drops the sorting. Ascending,
    // "converted" comes before "failed" and "skipped", so the first row is a converted one;
    // reversed, it is the skipped one.
    f.fileList->SortBy(1);
    EXPECT_TRUE(f.fileList->Cell(0, 1).StartsWith("converted"));
    f.fileList->SortBy(1);
    EXPECT_EQ(f.fileList->Cell(0, 1), "skipped");
    f.fileList->SortBy(-1);

    // The list saves as the command line's report.
    wxString error;
    ASSERT_TRUE(f.SaveReportTo(wxString::FromUTF8(dir / "report.json"), error)) << error;
    const std::string report = ReadText(dir / "report.json");
    EXPECT_NE(report.find("\"kelvane\": \"3.0.7\""), std::string::npos) << report.substr(0, 80);
    EXPECT_NE(report.find("\"format\": 1"), std::string::npos);
    EXPECT_EQ(Count(report, "\"outcome\": "), 6u);
    EXPECT_NE(
        report.find("\"totals\": {\"found\": 6, \"converted\": 4, \"unchanged\": 0, \"skipped\": 1, \"failed\": 1}"),
        std::string::npos)
        << report.substr(0, 600);
    // The parent folder does not exist and is not created for the report, so the save has to fail
    // and name the path.
    EXPECT_FALSE(f.SaveReportTo(wxString::FromUTF8(dir / "no/such/folder/r.json"), error));
    EXPECT_TRUE(error.Contains("no/such/folder/r.json")) << error;

    // A second run over the converted mod: nothing converted, and why.
    RunToEnd(f);
    const wxString again = f.OutcomeText();
    // The four files converted before are now in the target edition and are skipped, which with
    // the read-only one makes 5. broken.nif still cannot be read, so the sum is 6 again.
    EXPECT_TRUE(again.StartsWith("6 files: 0 converted, 0 unchanged, 5 skipped, 1 failed")) << again;
    EXPECT_TRUE(again.Contains("Nothing was converted:")) << again;
    EXPECT_TRUE(again.Contains("Skipped: 4 the file is SSE, not the edition this run converts from; 1 read-only"))
        << again;
    // The window is shared, so the number of jobs goes back to 0, the value the other tests count
    // on.
    f.jobs = 0;
    PickFolder("");
}

TEST(Window, PreviewSaysWouldAndWritesNothing) {
    Optimizer& f = Frame();
    TempDir dir;
    const std::string folder = MixedMod(dir);
    const auto before = Tree(folder);
    PickFolder(wxString::FromUTF8(folder));
    f.preview->SetValue(true);
    RunToEnd(f);
    EXPECT_EQ(Tree(folder), before);
    EXPECT_FALSE(fs::exists(folder + " (Kelvane backup)"));
    const wxString text = f.OutcomeText();
    EXPECT_TRUE(text.StartsWith("Preview of 6 files: 4 would be converted, 0 unchanged, 1 skipped, 1 failed, in "))
        << text;
    EXPECT_TRUE(text.Contains("Nothing was written.")) << text;
    EXPECT_FALSE(text.Lower().Contains("saved")) << text;
    f.fileList->SortBy(1);  // by outcome: "failed" first, then "skipped", then "would be converted"
    f.fileList->SortBy(1);
    EXPECT_EQ(f.fileList->Cell(0, 1), "would be converted");
    f.fileList->SortBy(-1);
    // The preview's log has a name of its own: the real run after it does not overwrite it.
    const std::string previewLog = dir / "Kelvane (MixedMod) preview.txt";
    ASSERT_TRUE(fs::exists(previewLog));
    EXPECT_NE(ReadText(previewLog).find("- Preview: Yes"), std::string::npos);
    Pump();
    EXPECT_TRUE(CaptureWindow(f, ShotPath("preview")));
    f.preview->SetValue(false);
    RunToEnd(f);
    EXPECT_NE(ReadText(previewLog).find("- Preview: Yes"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / "Kelvane (MixedMod).txt"));
    // The backup repeats the mod's own folders. Holding the bytes from before the preview shows
    // two things: the preview left the file alone, and the real run saved the original before
    // writing.
    EXPECT_EQ(ReadText(folder + " (Kelvane backup)/meshes/m0.nif"), before.at("meshes/m0.nif"));
    PickFolder("");
}

TEST(Window, LogBesideTheModWithTheEditionAndItsFailureSaysWhereAndWhy) {
    Optimizer& f = Frame();
    // Two separate folders, one to work in and one for the mod, so that a log in the wrong place
    // can be told from one in the right place.
    InTempDir cwd;
    TempDir dir;
    const std::string folder = dir / "Mod";
    WriteMeshes(folder, 2);
    PickFolder(wxString::FromUTF8(folder));
    f.targetLE->SetValue(true);
    f.keepBackup->SetValue(false);
    RunToEnd(f);
    f.targetSSE->SetValue(true);
    EXPECT_FALSE(fs::exists(cwd.dir / "Kelvane.txt")) << "not in the working directory";
    const std::string log = ReadText(dir / "Kelvane (Mod).txt");
    EXPECT_NE(log.find("- Target Game: LE\r\n"), std::string::npos) << log.substr(0, 400);

    // A log that cannot be written: where and why, and the run's result stays on screen.
    fs::remove(dir / "Kelvane (Mod).txt");
    // A folder with the log's name keeps the log from being opened for writing, without depending
    // on permissions, which would not stop a test run by an administrator.
    fs::create_directory(dir / "Kelvane (Mod).txt");
    // Writes m0 and m1 anew and adds m2, so all three wait for conversion again, whatever the
    // first run did to the first two.
    WriteMeshes(folder, 3);
    RunToEnd(f);
    const wxString text = f.OutcomeText();
    EXPECT_TRUE(text.StartsWith("3 files: 3 converted, 0 unchanged, 0 skipped, 0 failed")) << text;
    EXPECT_TRUE(
        text.Contains(wxString::FromUTF8("The log '" + (dir / "Kelvane (Mod).txt") + "' could not be written: ")))
        << text;
    EXPECT_FALSE(f.LogLink() && f.LogLink()->IsShown());
    f.keepBackup->SetValue(true);
    PickFolder("");
}

TEST(Window, WritesTheSameBytesAndLogAsTheCommandLine) {
    KELVANE_NEED_CORPUS();
    Optimizer& f = Frame();
    TempDir dir;
    // Both copies end in "Mod" under different parents, so the names made from the mod's folder,
    // those of the log and the backup, are the same on both sides.
    const std::string mine = dir / "window/Mod", theirs = dir / "cli/Mod";
    for (const std::string& copy : {mine, theirs}) {
        CopyWritable(fs::path(kelvane::test::CorpusDir()) / "le", copy);
        CopyWritable(fs::path(kelvane::test::CorpusDir()) / "other", copy + "/other");
    }
    PickFolder(wxString::FromUTF8(mine));
    f.jobs = 4;
    RunToEnd(f);
    f.jobs = 0;
    // Without a number of files really converted, two untouched copies would compare as equal and
    // prove nothing.
    ASSERT_GT(f.LastResult().totals.converted, 10u) << f.OutcomeText();

    // The command line is told the same number of jobs and the paths the window picks for itself,
    // so that only the engine's work can differ.
    const std::string cli = std::string(KELVANE_CLI_PATH) + " optimize --jobs 4 --backup '" + theirs +
                            " (Kelvane backup)' --log '" + (dir / "cli/Kelvane (Mod).txt") + "' '" + theirs +
                            "' >/dev/null 2>&1";
    // system returns a wait status with the exit code in the bits above the lowest eight: 256
    // means exit code 1. Codes 0 and 1 are both accepted here, anything higher is not.
    ASSERT_LE(system(cli.c_str()) >> 8, 1) << cli;
    EXPECT_EQ(Tree(mine), Tree(theirs)) << "the files written";
    EXPECT_EQ(Tree(mine + " (Kelvane backup)").size(), Tree(theirs + " (Kelvane backup)").size());
    // The logs, line for line, once each names its own folder.
    std::string ours = ReadText(dir / "window/Kelvane (Mod).txt"), cliLog = ReadText(dir / "cli/Kelvane (Mod).txt");
    // Each pass removes one mention of this side's own parent folder, so a path ending in
    // "window/Mod/a.nif" becomes "Mod/a.nif", and the search starts over until none is left. The
    // same is then done with the other log.
    for (size_t at; (at = ours.find(dir / "window/")) != std::string::npos;)
        ours.replace(at, (dir / "window/").size(), "");
    for (size_t at; (at = cliLog.find(dir / "cli/")) != std::string::npos;)
        cliLog.replace(at, (dir / "cli/").size(), "");
    EXPECT_EQ(ours, cliLog);
    EXPECT_EQ(f.fileList->Shown(), f.LastResult().totals.found);
    PickFolder("");
}

/// A folder big enough that a run over it is still going when the test acts.
std::string ManyMeshes(const TempDir& dir, int n, const std::string& name = "Many") {
    const std::string folder = dir / name;
    WriteMeshes(folder, n);
    return folder;
}

TEST(Window, TheListFillsWhileTheWindowStaysResponsive) {
    Optimizer& f = Frame();
    TempDir dir;
    const std::string folder = ManyMeshes(dir, 5000);
    PickFolder(wxString::FromUTF8(folder));
    f.keepBackup->SetValue(false);
    f.jobs = 1;  // the longest run these files make
    Click(f.optimize);
    // Timers fire during the run (the window's thread is free), and rows come in as files finish.
    int ticksWhileRunning = 0;
    bool shot = false, counted = false;
    size_t rowsMidway = 0;
    ASSERT_TRUE(LoopUntil(
        [&] {
            if (!f.Running()) return true;
            // Counted from the timer on the window's thread. If the run blocked that thread the
            // timer could not fire, and the count would stay near zero.
            ++ticksWhileRunning;
            // Taken once, on the first tick that finds more than 50 rows. That number being below
            // 5000 later shows that rows arrived during the run and not all at its end.
            if (!rowsMidway && f.fileList->Shown() > 50) {
                rowsMidway = f.fileList->Shown();
                counted = f.GaugeText() && f.GaugeText()->GetLabel().EndsWith(" / 5000");
            }
            // The shot holds the window's thread while it is taken (a second or so): only
            // once the ticks have shown the thread free, or they would stop with it.
            if (!shot && rowsMidway && ticksWhileRunning > 2) shot = CaptureWindow(f, ShotPath("running"));
            return false;
        },
        120));
    EXPECT_GT(ticksWhileRunning, 2);
    EXPECT_TRUE(shot) << "the run ended before the list had 50 rows";
    EXPECT_TRUE(counted) << "the gauge counts the files";
    EXPECT_LT(rowsMidway, 5000u);
    EXPECT_EQ(f.fileList->Shown(), 5000u);
    f.jobs = 0;
    f.keepBackup->SetValue(true);
    PickFolder("");
}

TEST(Window, CancelStopsAfterTheFilesInHand) {
    Optimizer& f = Frame();
    TempDir dir;
    const std::string folder = ManyMeshes(dir, 3000);
    PickFolder(wxString::FromUTF8(folder));
    f.keepBackup->SetValue(false);
    Click(f.optimize);
    // Waits for the first row, so that the cancel falls into the middle of the run and some files
    // are already done.
    ASSERT_TRUE(LoopUntil([&] { return f.fileList->Shown() > 0; }));
    Click(f.optimize);  // "Cancel"
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), "Cancelling: the run stops after the files in hand...");
    EXPECT_FALSE(f.optimize->IsEnabled()) << "cancelled once";
    ASSERT_TRUE(WaitForEnd(f));
    const RunResult& r = f.LastResult();
    EXPECT_TRUE(r.interrupted);
    EXPECT_LT(r.filesDone, 3000u);
    // Files in progress at the time of the cancel are finished and must still be listed, so the
    // rows have to match the run's own count exactly.
    EXPECT_EQ(f.fileList->Shown(), r.filesDone) << "every file reported is listed";
    EXPECT_TRUE(f.OutcomeText().StartsWith(wxString::Format("Cancelled after %zu of 3000 files: ", r.filesDone)))
        << f.OutcomeText();
    const std::string log = ReadText(dir / "Kelvane (Many).txt");
    EXPECT_NE(log.find("Program finished."), std::string::npos);
    // The log, the totals and the list are filled separately; here the lines for saved files must
    // agree with the total, even after a cancel.
    EXPECT_EQ(Count(log, "[SUCCESS] Saved file."), r.totals.converted);
    EXPECT_TRUE(f.optimize->IsEnabled());
    f.keepBackup->SetValue(true);
    PickFolder("");
}

TEST(Window, CloseDuringRunAsksAndStopThenCloses) {
    // Kept to be put back at the end: the test closes windows of its own, with the application's
    // pointer set to them, and the main window has to survive for the tests that follow.
    Optimizer* main = wxGetApp().frame;
    TempDir dir;
    for (const int answer : {wxID_NO, wxID_YES}) {
        const std::string name = answer == wxID_YES ? "Stop" : "Keep";
        const std::string folder = ManyMeshes(dir, 3000, name);
        SCOPED_TRACE(answer == wxID_YES ? "Stop" : "Keep Running");
        auto* other = new Optimizer(nullptr, wxID_ANY, "other");
        other->Show();
        wxGetApp().frame = other;
        other->SetFolder(wxString::FromUTF8(folder));
        other->keepBackup->SetValue(false);
        // Made anew in each round, so `seen` holds only the questions of that round.
        DialogAnswers answers;
        answers.messageAnswer = answer;
        Click(other->optimize);
        // Queued, so that the close is handled by the event loop while the run is under way, as a
        // user's would be. Click has already started the run by then.
        other->CallAfter([other] { other->Close(); });
        if (answer == wxID_NO) {
            // Answered with No, the window stays and the run goes on to its natural end. The
            // window then has to be destroyed by the test.
            ASSERT_TRUE(WaitForEnd(*other));
            ASSERT_EQ(answers.seen.size(), 1u);
            EXPECT_EQ(answers.seen[0],
                      "message:Kelvane:A run is under way. Stop it after the files in hand and close?");
            EXPECT_FALSE(other->LastResult().interrupted);
            EXPECT_TRUE(other->IsShown());
            other->Destroy();
        } else {
            // Answered with Yes, the window closes by itself once the run has stopped, and the
            // application's pointer turns null. From here on `other` may point to a deleted window
            // and must not be used, so the proof comes from the log file.
            ASSERT_TRUE(LoopUntil([] { return wxGetApp().frame == nullptr; }, 120)) << "the window closed";
            EXPECT_EQ(answers.seen.size(), 1u);
            const std::string log = ReadText(dir / ("Kelvane (" + name + ").txt"));
            EXPECT_NE(log.find("[INFO] Interrupted after "), std::string::npos) << "stopped first";
            EXPECT_NE(log.find("Program finished."), std::string::npos);
        }
        Pump();
        // Top-level windows are only marked by Destroy and deleted in idle time, so this clears
        // the window before the next round makes another.
        wxTheApp->ProcessIdle();
    }
    wxGetApp().frame = main;
}

TEST(Window, OutputFolderAndReadOnlyFiles) {
    Optimizer& f = Frame();
    TempDir dir;
    const std::string folder = MixedMod(dir);
    const auto before = Tree(folder);
    PickFolder(wxString::FromUTF8(folder));
    // Needs the event as well as the value, since the checks that follow are about what its
    // handler enables and disables.
    Toggle(f.useOutput, true);
    EXPECT_FALSE(f.keepBackup->IsEnabled()) << "nothing to back up";
    EXPECT_FALSE(f.optimize->IsEnabled()) << "no output folder yet";
    f.outputPicker->SetPath(wxString::FromUTF8(dir / "Out"));
    // SetPath sends no event, so the window would not learn that an output folder is now chosen
    // and the button would stay grey.
    wxFileDirPickerEvent picked(wxEVT_DIRPICKER_CHANGED, f.outputPicker, f.outputPicker->GetId(),
                                f.outputPicker->GetPath());
    f.outputPicker->GetEventHandler()->ProcessEvent(picked);
    EXPECT_TRUE(f.optimize->IsEnabled());
    RunToEnd(f);
    EXPECT_EQ(Tree(folder), before) << "the mod is left as it is";
    // Six files in the mod must give six in the output folder, so broken.nif, which cannot be
    // converted, has to be matched there too.
    EXPECT_EQ(Tree(dir / "Out").size(), before.size());
    EXPECT_TRUE(f.OutcomeText().Contains(wxString::FromUTF8("Written into: " + (dir / "Out")))) << f.OutcomeText();
    Toggle(f.useOutput, false);

    // "Rewrite read-only files" rewrites them, and they stay read-only.
    f.force->SetValue(true);
    // The first run wrote elsewhere, so the mod is still unconverted: the four good files and the
    // read-only one make 5, and only broken.nif fails.
    RunToEnd(f);
    f.force->SetValue(false);
    EXPECT_TRUE(f.OutcomeText().StartsWith("6 files: 5 converted")) << f.OutcomeText();
    EXPECT_NE(Tree(folder).at("locked/m0.nif"), before.at("locked/m0.nif"));
    PickFolder("");
}

TEST(Window, RestoreShowsWhatItWouldDoThenRestores) {
    Optimizer& f = Frame();
    TempDir dir;
    const std::string folder = dir / "Mod";
    WriteMeshes(folder, 3);
    const auto before = Tree(folder);
    PickFolder(wxString::FromUTF8(folder));
    RunToEnd(f);
    ASSERT_NE(Tree(folder), before);
    // Its bytes now match neither the original nor what the run wrote. That is how a restore can
    // tell a later edit, which it must not overwrite unasked, from a file the run changed.
    std::ofstream(folder + "/m2.nif", std::ios::binary) << "edited by hand since";

    RestoreDialog dialog(&f, wxString::FromUTF8(BackupFolderFor(folder)));
    EXPECT_EQ(dialog.picker->GetPath(), wxString::FromUTF8(folder + " (Kelvane backup)"));
    EXPECT_FALSE(dialog.restoreButton->IsEnabled()) << "checked first";
    // Shown without ShowModal, which would not return until the dialog was closed, so the test can
    // go on and press its buttons.
    dialog.wxDialog::Show();
    dialog.Check();
    EXPECT_TRUE(dialog.restoreButton->IsEnabled());
    EXPECT_TRUE(
        dialog.summary->GetLabel().StartsWith("Would restore 2 files; 0 already hold the original; 1 changed "
                                              "since the run"))
        << dialog.summary->GetLabel();
    ASSERT_EQ(dialog.lines->GetCount(), 3u);
    const wxArrayString shownLines = dialog.lines->GetStrings();
    // Exactly one line has to name the edited file together with the option that would put it back
    // as well, so the user learns how to get that file too.
    EXPECT_EQ(std::count_if(shownLines.begin(), shownLines.end(),
                            [](const wxString& line) {
                                return line.Contains("m2.nif' changed since the run") &&
                                       line.Contains("Also put back files changed since the run");
                            }),
              1);
    EXPECT_NE(Tree(folder).at("m0.nif"), before.at("m0.nif")) << "a check writes nothing";
    Pump();
    EXPECT_TRUE(CaptureWindow(dialog, ShotPath("restore")));
    dialog.Restore();
    EXPECT_TRUE(dialog.summary->GetLabel().StartsWith("Restored 2 files")) << dialog.summary->GetLabel();
    EXPECT_EQ(Tree(folder).at("m0.nif"), before.at("m0.nif"));
    // The edit survives, because the option to put back changed files was left off.
    EXPECT_EQ(Tree(folder).at("m2.nif"), "edited by hand since");
    dialog.Hide();
    PickFolder("");
}

TEST(Window, SettingsAreKeptAcrossStartsAndReset) {
    Optimizer* main = wxGetApp().frame;
    TempDir dir;
    fs::create_directories(dir / "A");
    fs::create_directories(dir / "B");
    {
        // Two windows made one after the other stand for two starts of the program: the first
        // stores its settings when it closes, the second reads them when it is made.
        auto* first = new Optimizer(nullptr, wxID_ANY, "first");
        first->Show();
        first->SetFolder(wxString::FromUTF8(dir / "A"));
        first->StartOptimize();  // a run puts its folder in the history
        ASSERT_TRUE(WaitForEnd(*first));
        first->SetFolder(wxString::FromUTF8(dir / "B"));
        first->StartOptimize();
        ASSERT_TRUE(WaitForEnd(*first));
        // Changed only after both runs, so that closing the window, and not the start of a run,
        // has to store these values.
        first->headParts->SetSelection(2);
        first->smoothNormals->SetValue(true);
        first->smoothAngle->SetValue(33);
        first->targetLE->SetValue(true);
        first->keepBackup->SetValue(false);
        first->writeLog->SetValue(false);
        first->outputPicker->SetPath(wxString::FromUTF8(dir / "Out"));
        first->SetSize(first->GetSize() + wxSize(40, 30));
        // The window manager may answer the resize late, and the size compared later must be the
        // settled one.
        LoopUntil([] { return false; }, 0.3);
        const wxSize size = first->GetClientSize();
        EXPECT_TRUE(first->Close());
        // Lets the closed window be deleted before the second one is made.
        wxTheApp->ProcessIdle();

        auto* second = new Optimizer(nullptr, wxID_ANY, "second");
        second->Show();
        EXPECT_EQ(second->Folder(), wxString::FromUTF8(dir / "B"));
        const std::vector<wxString> history = second->FolderHistory();
        ASSERT_GE(history.size(), 2u);
        // The newest folder comes first: A was run before B, so B heads the list.
        EXPECT_EQ(history[0], wxString::FromUTF8(dir / "B"));
        EXPECT_EQ(history[1], wxString::FromUTF8(dir / "A"));
        EXPECT_EQ(second->folderBox->GetCount(), history.size());
        EXPECT_LE(history.size(), 10u) << "a short history";
        const OptimizerOptions o = second->CollectOptions();
        EXPECT_EQ(o.headParts, HeadPartsMode::Off);
        EXPECT_TRUE(o.smoothNormals);
        EXPECT_EQ(o.smoothAngle, 33);
        EXPECT_EQ(o.targetGame, TargetGame::LE);
        EXPECT_FALSE(o.writeLog);
        EXPECT_FALSE(second->keepBackup->GetValue());
        EXPECT_EQ(second->outputPicker->GetPath(), wxString::FromUTF8(dir / "Out"));
        EXPECT_EQ(second->GetClientSize(), size);

        // Reset: the defaults, and nothing kept for the next start.
        second->ResetSettings();
        EXPECT_EQ(second->Folder(), "");
        EXPECT_EQ(second->CollectOptions().headParts, HeadPartsMode::Auto);
        EXPECT_TRUE(second->keepBackup->GetValue());
        EXPECT_FALSE(wxConfigBase::Get()->HasGroup("/Options"));
        // Destroy sends no close event, so a close handler gets no chance to store settings again
        // after the reset.
        second->Destroy();
        wxTheApp->ProcessIdle();
    }
    wxGetApp().frame = main;
    // The tests after this one count on a main window at its defaults.
    main->ApplyOptions(OptimizerOptions{});
    main->keepBackup->SetValue(true);
    main->writeLog->SetValue(true);
}

TEST(Window, DroppedFolderAndReturnStartOptimize) {
    Optimizer& f = Frame();
    TempDir dir;
    const std::string folder = dir / "Dropped";
    WriteMeshes(folder, 1);
    std::ofstream(dir / "file.nif") << "x";
    auto* target = dynamic_cast<wxFileDropTarget*>(f.GetDropTarget());
    ASSERT_NE(target, nullptr) << "the window takes drops";
    wxArrayString files;
    files.Add(wxString::FromUTF8(dir / "file.nif"));
    // Called directly, as the toolkit would at the end of a drag. With nothing but a file the drop
    // is refused and the folder field stays empty; the same list with a folder added is accepted
    // and the folder is taken.
    EXPECT_FALSE(target->OnDropFiles(10, 10, files));
    EXPECT_EQ(f.Folder(), "");
    files.Add(wxString::FromUTF8(folder));
    EXPECT_TRUE(target->OnDropFiles(10, 10, files));
    EXPECT_EQ(f.Folder(), wxString::FromUTF8(folder));
    EXPECT_TRUE(f.optimize->IsEnabled());

    // Return in the folder field, from the X server.
    f.Raise();
    // xdotool sends the key to whatever has the focus on the display, so the window has to be
    // raised and the field focused, and both need a moment to take effect.
    f.folderBox->SetFocus();
    Pump();
    LoopUntil([] { return false; }, 0.3);
    ASSERT_EQ(system("xdotool key --clearmodifiers Return"), 0);
    // The row is part of the condition because "not running" is already true before the key
    // arrives.
    ASSERT_TRUE(LoopUntil([&] { return f.fileList->Shown() == 1 && !f.Running(); })) << "Return started no run";
    EXPECT_TRUE(f.OutcomeText().StartsWith("1 file: 1 converted")) << f.OutcomeText();
    PickFolder("");
}

TEST(Window, TextureScanRunsLikeARun) {
    Optimizer& f = Frame();
    TempDir dir;
    const std::string folder = dir / "Textures";
    fs::create_directories(folder);
    PickFolder(wxString::FromUTF8(folder));
    DialogAnswers answers;
    ASSERT_TRUE(f.StartScan());
    ASSERT_TRUE(WaitForEnd(f));
    EXPECT_TRUE(
        f.OutcomeText().StartsWith(wxString::FromUTF8("No texture files (*.dds, *.tga) found in '" + folder + "'.")))
        << f.OutcomeText();
    EXPECT_TRUE(answers.seen.empty()) << "no dialog for nothing";
    const std::string log = ReadText(dir / "Kelvane (Textures) texture scan.txt");
    EXPECT_NE(log.find("Folder: '" + folder + "'"), std::string::npos) << log;

    // A single byte is no valid texture, which is enough for the scan to find something to report
    // about it.
    std::ofstream(folder + "/old.tga") << "x";
    wxString shown;
    // The text is copied here, while the dialog exists; after the scan only the copy is left.
    answers.onReport = [&](ScanReportDialog& report) { shown = report.ReportText(); };
    ASSERT_TRUE(f.StartScan());
    ASSERT_TRUE(WaitForEnd(f));
    EXPECT_TRUE(f.OutcomeText().StartsWith("1 texture scanned, 1 with issues, in ")) << f.OutcomeText();
    EXPECT_TRUE(shown.StartsWith(wxString::FromUTF8(folder + "/old.tga\n- "))) << shown;
    PickFolder("");
}

/// An 8x8 DDS in the legacy L8 format, which the fix turns into R8.
std::string LegacyL8Dds() {
    // 32 fields of 4 bytes make the 128 bytes before the pixels. They are copied from memory as
    // they stand, which matches the file format only on a little-endian machine.
    const uint32_t header[] = {0x20534444, 124, 0x1007, 8,  8,       0, 0, 1,    0, 0, 0, 0,      0, 0, 0, 0,
                               0,          0,   0,      32, 0x20000, 0, 8, 0xFF, 0, 0, 0, 0x1000, 0, 0, 0, 0};
    std::string bytes(reinterpret_cast<const char*>(header), sizeof header);
    // One byte for each of the 8x8 pixels, cut to its low 8 bits: k = 0 gives 11, and k = 7 gives
    // 270, stored as 14. As 37 is odd, all 64 values differ, so a moved pixel would show. The
    // result is the same on each call, which lets a test build the original again to compare a
    // backup with.
    for (int k = 0; k < 64; ++k) bytes.push_back(char(k * 37 + 11));
    return bytes;
}

/// Scans `folder` (one L8 texture) and answers the report; "Fix Textures" is offered after.
void ScanLegacyMod(Optimizer& f, const std::string& folder) {
    fs::create_directories(folder + "/textures");
    std::ofstream(folder + "/textures/grey.dds", std::ios::binary) << LegacyL8Dds();
    PickFolder(wxString::FromUTF8(folder));
    // Answers the report the scan opens, and is gone when this helper returns. A caller that
    // expects a dialog later needs one of its own.
    DialogAnswers answers;
    ASSERT_TRUE(f.StartScan());
    ASSERT_TRUE(WaitForEnd(f));
    ASSERT_TRUE(f.fixTextures->IsShown());
    ASSERT_TRUE(f.fixTextures->IsEnabled());
}

TEST(Window, FixTexturesAfterAScanFixesWithABackup) {
    Optimizer& f = Frame();
    TempDir dir;
    const std::string folder = dir / "Legacy";
    ScanLegacyMod(f, folder);
    const std::string texture = folder + "/textures/grey.dds";
    // The same check before and after: it must find something first, or finding nothing after the
    // fix would mean little.
    EXPECT_FALSE(CheckTextureFile(texture).empty());
    Click(f.fixTextures);
    ASSERT_TRUE(WaitForEnd(f));
    EXPECT_TRUE(CheckTextureFile(texture).empty()) << "the texture is fixed";
    EXPECT_EQ(ReadText(folder + " (Kelvane backup)/textures/grey.dds"), LegacyL8Dds());
    ASSERT_EQ(f.Rows().size(), 1u);
    EXPECT_EQ(f.fileList->Cell(0, 1), "fixed");
    const wxString text = f.OutcomeText();
    EXPECT_TRUE(text.StartsWith("1 file: 1 fixed, 0 unchanged, 0 skipped, 0 failed, in ")) << text;
    EXPECT_TRUE(text.Contains(wxString::FromUTF8("Originals kept in: " + folder + " (Kelvane backup)"))) << text;
    EXPECT_TRUE(fs::exists(dir / "Kelvane (Legacy) texture fix.txt"));
    PickFolder("");
    // Clearing the folder field must withdraw the offer, since the findings belong to the folder
    // that was scanned.
    EXPECT_FALSE(f.fixTextures->IsEnabled()) << "the fix is for the folder scanned";
}

TEST(Window, FixTexturesPreviewWritesNothing) {
    Optimizer& f = Frame();
    TempDir dir;
    const std::string folder = dir / "Legacy";
    ScanLegacyMod(f, folder);
    const auto before = Tree(folder);
    Toggle(f.preview, true);
    Click(f.fixTextures);
    ASSERT_TRUE(WaitForEnd(f));
    EXPECT_EQ(Tree(folder), before);
    EXPECT_FALSE(fs::exists(folder + " (Kelvane backup)"));
    ASSERT_EQ(f.Rows().size(), 1u);
    EXPECT_EQ(f.fileList->Cell(0, 1), "would be fixed");
    const wxString text = f.OutcomeText();
    EXPECT_TRUE(text.StartsWith("Preview of 1 file: 1 would be fixed, ")) << text;
    EXPECT_TRUE(text.Contains("Nothing was written.")) << text;
    Toggle(f.preview, false);
    PickFolder("");
}

TEST(Window, CommandLine) {
    OptimizerApp& app = wxGetApp();
    struct Case {
        std::vector<const char*> args;
        int parse;  ///< wxCmdLineParser::Parse's answer: 0 accepted, above 0 refused
        size_t params;
        bool reset;
    };
    const Case cases[] = {
        {{"kelvane"}, 0, 0, false},
        {{"kelvane", "some/folder"}, 0, 1, false},
        {{"kelvane", "--reset-settings", "some/folder"}, 0, 1, true},
        {{"kelvane", "one", "two"}, 1, 0, false},
        {{"kelvane", "--frobnicate"}, 1, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "(none)");
        // The parser takes its arguments as char**, hence the cast from the constant strings.
        wxCmdLineParser parser(static_cast<int>(c.args.size()), const_cast<char**>(c.args.data()));
        app.OnInitCmdLine(parser);
        // False keeps the parser from showing its usage text for the cases that are meant to be
        // refused.
        const int parsed = parser.Parse(false);
        // Only the sign is compared: above zero means refused, and how far above does not matter.
        EXPECT_EQ(parsed > 0, c.parse > 0);
        // A refused command line sets nothing in the application, so the params and reset entries
        // of those cases are not looked at.
        if (parsed != 0) continue;
        EXPECT_TRUE(app.OnCmdLineParsed(parser));
        EXPECT_EQ(app.fileParams.size(), c.params);
        EXPECT_EQ(app.resetSettings, c.reset);
    }
    // The accepted case with --reset-settings left the flag set in the application, which the
    // other tests share.
    app.resetSettings = false;

    std::ostringstream out;
    const char* help[] = {"kelvane", "--help"};
    EXPECT_EQ(AnswerInfoOptions(2, help, out), 0);
    EXPECT_NE(out.str().find("--reset-settings"), std::string::npos);

    // The folder fills the field; anything else is named in the status bar.
    Optimizer& f = Frame();
    TempDir dir;
    f.StartWithFolder(wxString::FromUTF8(dir.str()));
    EXPECT_EQ(f.Folder(), wxString::FromUTF8(dir.str()));
    f.StartWithFolder(wxString::FromUTF8(dir / "missing"));
    EXPECT_EQ(f.GetStatusBar()->GetStatusText(0), wxString::FromUTF8("Not a folder: " + (dir / "missing")));
    PickFolder("");
}

TEST(Window, ListSortedWhileRowsComeStaysSorted) {
    auto* list = new FileListView(&Frame());
    list->Reset("/m", false);
    // Sorted before there are any rows, so that both batches have to be put into their places as
    // they come.
    list->SortBy(0);
    list->Add({{"/m/c.nif", FileOutcome::Saved, ""}, {"/m/a.nif", FileOutcome::Skipped, "x"}});
    // The second a.nif has the same key as one already there. It must land behind it, which the
    // reasons "x" and "y" make visible.
    list->Add({{"/m/b.nif", FileOutcome::Saved, ""}, {"/m/a.nif", FileOutcome::LoadFailed, "y"}});
    ASSERT_EQ(list->Shown(), 4u);
    std::vector<wxString> shown;
    for (size_t i = 0; i < 4; ++i) shown.push_back(list->Cell(i, 0) + ":" + list->Cell(i, 2));
    // Sorted by path; the two a.nif in the order the run reported them.
    EXPECT_EQ(shown, (std::vector<wxString>{"a.nif:x", "a.nif:y", "b.nif:", "c.nif:"}));
    list->SetFilter(FileFilter::Converted);
    EXPECT_EQ(list->Shown(), 2u);
    // CountOf looks at all rows and not only at those shown: the failed file counts although the
    // filter shows converted ones.
    EXPECT_EQ(list->CountOf(FileFilter::Failed), 1u);
    list->Destroy();
}

TEST(RunOutcome, Words) {
    EXPECT_EQ(DurationText(0.04), "0.0 s");
    // From some length on, whole seconds are enough, and the rest is dropped and not rounded: 42.9
    // becomes 42. Seconds after minutes have two digits, so 185 = 3 * 60 + 5 reads "3 min 05 s".
    EXPECT_EQ(DurationText(42.9), "42 s");
    EXPECT_EQ(DurationText(185), "3 min 05 s");
    EXPECT_EQ(WindowReason("read-only (--force rewrites it)"), "read-only (\"Rewrite read-only files\" rewrites it)");
    EXPECT_EQ(GroupOf(FileOutcome::VerifyFailed), OutcomeGroup::Failed);
    EXPECT_STREQ(OutcomeWord(FileOutcome::Saved, true), "would be converted");

    WindowRunPlan plan;
    plan.options.folder = "/m/Mod";
    plan.logPath = "/m/Kelvane (Mod).txt";
    RunResult r;
    // Found, converted, unchanged, skipped and failed, in this order; 7 = 2 + 1 + 3 + 1, and the
    // rows below have to match.
    r.totals = {7, 2, 1, 3, 1};
    r.filesDone = 7;
    // The two read-only files stand apart, with the symbolic link between them, so the description
    // has to gather equal reasons and not just neighbouring ones.
    const std::vector<FileRow> rows = {
        {"/m/Mod/a.nif", FileOutcome::Saved, ""},
        {"/m/Mod/b.nif", FileOutcome::Saved, ""},
        {"/m/Mod/c.nif", FileOutcome::Unchanged, ""},
        {"/m/Mod/d.nif", FileOutcome::Skipped, "read-only (--force rewrites it)"},
        {"/m/Mod/e.nif", FileOutcome::Skipped, "a symbolic link"},
        {"/m/Mod/f.nif", FileOutcome::Skipped, "read-only (--force rewrites it)"},
        {"/m/Mod/g.nif", FileOutcome::VerifyFailed, "shape 'X' positions differ"},
    };
    RunDescription d = DescribeRun(plan, r, rows, 2.5);
    EXPECT_EQ(d.headline, "7 files: 2 converted, 1 unchanged, 3 skipped, 1 failed, in 2.5 s.");
    EXPECT_EQ(d.details, (std::vector<std::string>{
                             "Unchanged: 1 (the new bytes equal the old ones, so it was not written).",
                             "Skipped: 2 read-only (\"Rewrite read-only files\" rewrites it); 1 a symbolic link.",
                             "Failed, left as it was: 1 shape 'X' positions differ.",
                             "Log: /m/Kelvane (Mod).txt",
                         }));
    r.errors = {"the log '/m/Kelvane (Mod).txt': Permission denied"};
    // Now the last line has to say that the log failed, in place of the "Log:" line, with only the
    // cause taken from the error and the path not repeated.
    r.logFailed = true;
    d = DescribeRun(plan, r, rows, 2.5);
    EXPECT_EQ(d.details.back(), "The log '/m/Kelvane (Mod).txt' could not be written: Permission denied.");
    r = {};
    // With a setup error there is nothing to count, so the headline gives the reason instead of
    // the totals.
    r.setupError = "the backup folder '/m/Mod (Kelvane backup)' could not be created: Permission denied";
    EXPECT_EQ(DescribeRun(plan, r, {}, 0).headline,
              "Nothing was changed: the backup folder '/m/Mod (Kelvane backup)' could not be created: Permission "
              "denied.");

    EXPECT_EQ(BackupFolderFor("/m/Mod/"), "/m/Mod (Kelvane backup)");
    // The root has no folder beside it where a backup could go, so the answer is empty.
    EXPECT_EQ(BackupFolderFor("/"), "");
    EXPECT_EQ(WindowLogPath("/m/Mod/", false), "/m/Kelvane (Mod).txt");
    EXPECT_EQ(WindowLogPath("/m/Mod", true), "/m/Kelvane (Mod) preview.txt");
    EXPECT_EQ(PathInFolder("/m/Mod", "/m/Mod/x/y.nif"), "x/y.nif");
    // "/m/Model" begins with the letters of "/m/Mod" but is another folder. The match has to end
    // at a separator, and a path outside the folder comes back whole.
    EXPECT_EQ(PathInFolder("/m/Mod", "/m/Model/y.nif"), "/m/Model/y.nif");
}

TEST(Window, CloseWhenIdleEndsIt) {
    // Last: the window goes away.
    Optimizer& f = Frame();
    // True means that no handler refused the close. No run is under way, so no question may come
    // up; no dialog hook is in place to answer one.
    EXPECT_TRUE(f.Close());
    wxTheApp->ProcessIdle();  // top-level windows are deleted once idle
    EXPECT_EQ(wxGetApp().frame, nullptr);
}

int main(int argc, char** argv) {
    // First, so that GoogleTest takes its own options out of argv before wxWidgets looks at the
    // rest.
    testing::InitGoogleTest(&argc, argv);
    // The settings of these starts go to a folder of their own, not to the user's.
    std::string config = (fs::temp_directory_path() / "kelvane-window-config-XXXXXX").string();
    // Return code 2 marks a setup that failed, apart from the 1 that RUN_ALL_TESTS gives for
    // failed tests.
    if (!::mkdtemp(config.data())) return 2;
    // Has to be set before wxWidgets and the application start, because they look up the settings
    // folder from it.
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    wxInitAllImageHandlers();
    if (!wxEntryStart(argc, argv)) return 2;
    // Runs the application's OnInit, after which the tests expect its main window to exist. The
    // main loop is never entered, so each test drives the events itself.
    if (!wxTheApp->CallOnInit()) return 2;
    // Checked once up front, since real clicks, key presses and the screenshots all depend on it
    // and would otherwise fail one by one with less to go on.
    if (system("command -v xdotool >/dev/null") != 0) {
        fprintf(stderr, "xdotool is not installed (scripts/setup.sh installs it)\n");
        return 2;
    }
    Pump();
    const int result = RUN_ALL_TESTS();
    // After a full run the last test has closed the window and the pointer is null. With a filter
    // that leaves that test out, the window is still there and has to go before the toolkit is
    // shut down.
    if (wxGetApp().frame) wxGetApp().frame->Destroy();
    Pump();
    // Called by hand because the main loop, after which wxWidgets would do it, was never run. It
    // comes before wxEntryCleanup, which takes the application object down.
    wxTheApp->OnExit();
    wxEntryCleanup();
    std::error_code ec;
    // Only after the cleanup, since settings can still be written to this folder while the toolkit
    // shuts down.
    fs::remove_all(config, ec);
    return result;
}

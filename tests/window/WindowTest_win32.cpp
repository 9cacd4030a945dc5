#include <gtest/gtest.h>

#include <windows.h>

#include <commdlg.h>
#include <ole2.h>
#include <shlobj.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Application.h"
#include "ComObject.h"
#include "ImportHook_win32.h"
#include "InOutError.h"
#include "PixelDensity.h"
#include "SaveFaults_win32.h"
#include "StateFolder.h"
#include "TempFolder.h"
#include "Unit1.h"
#include "Win32Internals.h"

// The window as a user meets it on Windows: the real form, the system's open dialog and message
// boxes. A thread timer, which keeps firing inside their modal loops, plays the user's part in
// them.
namespace {

namespace fs = std::filesystem;

std::string Utf8(const std::wstring& text) {
  const auto utf8 = fs::path(text).u8string();
  return std::string(utf8.begin(), utf8.end());
}

std::wstring Utf16(const std::string& text) {
  return fs::path(std::u8string(text.begin(), text.end())).wstring();
}

std::string TextOf(HWND hwnd) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(hwnd)) + 1, L'\0');
  text.resize(
      static_cast<std::size_t>(GetWindowTextW(hwnd, text.data(), static_cast<int>(text.size()))));
  return Utf8(text);
}

std::wstring ClassOf(HWND hwnd) {
  wchar_t name[64] = {};
  GetClassNameW(hwnd, name, 64);
  return name;
}

// The first window below parent, at any depth, that matches.
HWND FindDescendant(HWND parent, const std::function<bool(HWND)>& matches) {
  for (HWND child = GetWindow(parent, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (matches(child)) {
      return child;
    }
    if (const HWND found = FindDescendant(child, matches)) {
      return found;
    }
  }
  return nullptr;
}

// What the user saw of a box, and what they did there.
struct TSeenBox {
  bool openDialog;
  std::string caption;
  std::string text;    // a message box's text, or the name an open dialog proposed
  std::string folder;  // where an open dialog opened
  RECT frame{};        // where it opened on the screen
  RECT mainMonitor{};  // the monitor of the main form
  std::string filter;
  bool icon = false;
  // Of a message box: whether the program made it (not the system's MessageBoxW), how far
  // the middle of OK is from that of the box, and the box's from that of the monitor's work
  // area; the width and font of its text, the width of its monitor.
  bool programsOwn = false;
  int okOffCentre = 0;
  POINT offCentre{0, 0};
  int textWidth = 0;
  std::wstring textFace;
  int screenWidth = 0;
};

// One step of the user inside a box: answer an open dialog with a name, cancel it, or press OK
// in a message box.
struct TUserStep {
  enum { kChoose, kCancel, kDismiss } action;
  std::string path;
  // Done first, on every tick while the box is up, until it says it is over.
  std::function<bool()> meanwhile = nullptr;
};

std::deque<TUserStep> steps;
std::vector<TSeenBox> seen;

constexpr int fileNameCombo = 0x47C;  // cmb13
constexpr int fileNameEdit = 0x480;   // edt1, of the older dialogs
constexpr int filterCombo = 0x470;    // cmb1
constexpr int messageText = 0xFFFF;

BOOL CALLBACK NoteBox(HWND hwnd, LPARAM found) {
  if (IsWindowVisible(hwnd) && IsWindowEnabled(hwnd) && ClassOf(hwnd) == L"#32770") {
    *reinterpret_cast<HWND*>(found) = hwnd;
    return FALSE;
  }
  return TRUE;
}

void CALLBACK ActAsUser(HWND, UINT, UINT_PTR, DWORD) {
  HWND box = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), NoteBox, reinterpret_cast<LPARAM>(&box));
  if (!box) {
    return;
  }
  if (!steps.empty() && steps.front().meanwhile && !steps.front().meanwhile()) {
    return;
  }
  // A box that the script did not expect is cancelled, so that the test fails instead of
  // waiting for ever.
  const TUserStep step = steps.empty() ? TUserStep{TUserStep::kCancel, ""} : steps.front();
  if (!steps.empty()) {
    steps.pop_front();
  }
  TSeenBox what;
  what.openDialog = false;
  what.caption = TextOf(box);
  GetWindowRect(box, &what.frame);
  MONITORINFO mainMonitor{};
  mainMonitor.cbSize = sizeof mainMonitor;
  GetMonitorInfoW(MonitorFromWindow(Win32Window(*Form1), MONITOR_DEFAULTTONEAREST), &mainMonitor);
  what.mainMonitor = mainMonitor.rcMonitor;
  HWND nameEdit = nullptr;
  if (const HWND combo = GetDlgItem(box, fileNameCombo)) {
    nameEdit = FindDescendant(combo, [](HWND w) { return ClassOf(w) == L"Edit"; });
  }
  if (!nameEdit) {
    nameEdit = GetDlgItem(box, fileNameEdit);
  }
  if (nameEdit) {
    what.openDialog = true;
    what.text = TextOf(nameEdit);
    wchar_t folder[MAX_PATH] = {};
    SendMessageW(box, CDM_GETFOLDERPATH, MAX_PATH, reinterpret_cast<LPARAM>(folder));
    what.folder = Utf8(folder);
    if (const HWND filters = GetDlgItem(box, filterCombo)) {
      what.filter = TextOf(filters);
    }
    if (step.action == TUserStep::kChoose) {
      SetWindowTextW(nameEdit, Utf16(step.path).c_str());
    }
  } else {
    const HWND text = GetDlgItem(box, messageText);
    what.text = TextOf(text);
    what.programsOwn = GetWindowLongPtrW(box, GWLP_HINSTANCE) ==
                       reinterpret_cast<LONG_PTR>(GetModuleHandleW(nullptr));
    RECT client{}, ok{}, frame{}, textPlace{};
    GetClientRect(box, &client);
    GetWindowRect(GetDlgItem(box, IDOK), &ok);
    MapWindowPoints(nullptr, box, reinterpret_cast<POINT*>(&ok), 2);
    what.okOffCentre = (ok.left + ok.right) / 2 - client.right / 2;
    MONITORINFO monitor{};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(box, MONITOR_DEFAULTTONEAREST), &monitor);
    GetWindowRect(box, &frame);
    what.offCentre = {(frame.left + frame.right - monitor.rcWork.left - monitor.rcWork.right) / 2,
                      (frame.top + frame.bottom - monitor.rcWork.top - monitor.rcWork.bottom) / 2};
    GetWindowRect(text, &textPlace);
    what.textWidth = textPlace.right - textPlace.left;
    what.screenWidth = monitor.rcMonitor.right - monitor.rcMonitor.left;
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(text, WM_GETFONT, 0, 0)), sizeof font, &font);
    what.textFace = font.lfFaceName;
    what.icon = FindDescendant(box, [](HWND w) {
                  return IsWindowVisible(w) && ClassOf(w) == L"Static" &&
                         (GetWindowLongPtrW(w, GWL_STYLE) & SS_TYPEMASK) == SS_ICON &&
                         SendMessageW(w, STM_GETICON, 0, 0) != 0;
                }) != nullptr;
  }
  seen.push_back(what);
  const WPARAM button = step.action == TUserStep::kCancel ? IDCANCEL : IDOK;
  PostMessageW(box, WM_COMMAND, MAKEWPARAM(button, BN_CLICKED),
               reinterpret_cast<LPARAM>(GetDlgItem(box, static_cast<int>(button))));
}

// What a file manager drags: the files as CF_HDROP, or only text.
class TDragData : public TComObject<IDataObject> {
 public:
  TDragData(std::vector<std::wstring> paths, bool asText)
      : TComObject(IID_IDataObject), paths_(std::move(paths)), asText_(asText) {}

  HRESULT STDMETHODCALLTYPE GetData(FORMATETC* format, STGMEDIUM* medium) override {
    if (QueryGetData(format) != S_OK) {
      return DV_E_FORMATETC;
    }
    std::wstring text;
    for (const std::wstring& path : paths_) {
      text += path;
      text.push_back(L'\0');
    }
    text.push_back(L'\0');
    const std::size_t header = asText_ ? 0 : sizeof(DROPFILES);
    const HGLOBAL memory =
        GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, header + text.size() * sizeof(wchar_t));
    auto* bytes = static_cast<char*>(GlobalLock(memory));
    if (!asText_) {
      auto* files = reinterpret_cast<DROPFILES*>(bytes);
      files->pFiles = sizeof(DROPFILES);
      files->fWide = TRUE;
    }
    std::memcpy(bytes + header, text.data(), text.size() * sizeof(wchar_t));
    GlobalUnlock(memory);
    medium->tymed = TYMED_HGLOBAL;
    medium->hGlobal = memory;
    medium->pUnkForRelease = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetDataHere(FORMATETC*, STGMEDIUM*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE QueryGetData(FORMATETC* format) override {
    const CLIPFORMAT offered = asText_ ? CF_UNICODETEXT : CF_HDROP;
    return format && format->cfFormat == offered && (format->tymed & TYMED_HGLOBAL) != 0
               ? S_OK
               : DV_E_FORMATETC;
  }
  HRESULT STDMETHODCALLTYPE GetCanonicalFormatEtc(FORMATETC*, FORMATETC* out) override {
    if (out) {
      out->ptd = nullptr;
    }
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE SetData(FORMATETC*, STGMEDIUM*, BOOL) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE EnumFormatEtc(DWORD, IEnumFORMATETC**) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE DAdvise(FORMATETC*, DWORD, IAdviseSink*, DWORD*) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }
  HRESULT STDMETHODCALLTYPE DUnadvise(DWORD) override { return OLE_E_ADVISENOTSUPPORTED; }
  HRESULT STDMETHODCALLTYPE EnumDAdvise(IEnumSTATDATA**) override {
    return OLE_E_ADVISENOTSUPPORTED;
  }

 private:
  std::vector<std::wstring> paths_;
  bool asText_;
};

// The user's hand: holds the drag over the window for a few rounds, then lets go; notes the
// effect shown (the cursor) on each round.
class TDropSource : public TComObject<IDropSource> {
 public:
  TDropSource() : TComObject(IID_IDropSource) {}
  HRESULT STDMETHODCALLTYPE QueryContinueDrag(BOOL, DWORD) override {
    return ++rounds_ < 5 ? S_OK : DRAGDROP_S_DROP;
  }
  HRESULT STDMETHODCALLTYPE GiveFeedback(DWORD effect) override {
    Shown.push_back(effect);
    return DRAGDROP_S_USEDEFAULTCURSORS;
  }
  std::vector<DWORD> Shown;

 private:
  int rounds_ = 0;
};

// One drag and drop from another thread, through the system's drag loop and the window's drop
// target, as from Explorer; the window's thread goes on running its messages meanwhile.
class TDrag {
 public:
  TDrag(POINT at, std::vector<std::wstring> paths, bool asText, DWORD allowed)
      : at_(at), paths_(std::move(paths)), asText_(asText), allowed_(allowed) {
    SetCursorPos(at_.x, at_.y);
    thread_ = CreateThread(nullptr, 0, Run, this, 0, nullptr);
  }
  ~TDrag() {
    Wait();
    CloseHandle(thread_);
  }
  TDrag(const TDrag&) = delete;
  TDrag& operator=(const TDrag&) = delete;

  bool Over() const { return WaitForSingleObject(thread_, 0) == WAIT_OBJECT_0; }
  // Runs the window's messages until the drop is over, and then what the drop queued.
  void Wait() const {
    while (!Over()) {
      MsgWaitForMultipleObjects(1, &thread_, FALSE, 20, QS_ALLINPUT);
      Application->ProcessMessages();
    }
    Application->ProcessMessages();
  }
  // Whether the window took the drop, having shown that it would all along.
  bool Taken() const {
    const bool shownAsTaken = !shown_.empty() && std::all_of(shown_.begin(), shown_.end(),
                                                             [](DWORD e) { return e != 0; });
    return result_ == DRAGDROP_S_DROP && effect_ != DROPEFFECT_NONE && shownAsTaken;
  }
  // Whether the window showed the no-drop cursor all along and took nothing.
  bool Refused() const {
    return effect_ == DROPEFFECT_NONE && !shown_.empty() &&
           std::all_of(shown_.begin(), shown_.end(), [](DWORD e) { return e == 0; });
  }
  DWORD Effect() const { return effect_; }

 private:
  static DWORD WINAPI Run(void* self) {
    auto& drag = *static_cast<TDrag*>(self);
    OleInitialize(nullptr);
    auto* data = new TDragData(drag.paths_, drag.asText_);
    auto* source = new TDropSource;
    drag.result_ = DoDragDrop(data, source, drag.allowed_, &drag.effect_);
    drag.shown_ = source->Shown;
    source->Release();
    data->Release();
    OleUninitialize();
    return 0;
  }

  POINT at_;
  std::vector<std::wstring> paths_;
  bool asText_;
  DWORD allowed_;
  HANDLE thread_ = nullptr;
  HRESULT result_ = E_FAIL;
  DWORD effect_ = DROPEFFECT_NONE;
  std::vector<DWORD> shown_;
};

POINT MiddleOf(const TControl& control) {
  RECT rect{};
  GetWindowRect(Win32Window(control), &rect);
  return {(rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2};
}

constexpr DWORD anyEffect = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK;

// Drags the files to a point of the screen and drops them there.
std::unique_ptr<TDrag> DropAt(POINT at, const std::vector<std::string>& paths,
                              DWORD allowed = anyEffect) {
  std::vector<std::wstring> wide;
  for (const std::string& path : paths) {
    wide.push_back(Utf16(path));
  }
  auto drag = std::make_unique<TDrag>(at, wide, false, allowed);
  drag->Wait();
  return drag;
}

// The same onto the middle of control.
std::unique_ptr<TDrag> DropOnto(const TControl& control, const std::vector<std::string>& paths,
                                DWORD allowed = anyEffect) {
  return DropAt(MiddleOf(control), paths, allowed);
}

// A point of the client area of control, from its top-left corner.
POINT PointOf(const TControl& control, int x, int y) {
  POINT at{x, y};
  ClientToScreen(Win32Window(control), &at);
  return at;
}

class WindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Made anew in place, zero as at start: the state is too large for the stack.
    std::destroy_at(&ConverterState);
    std::construct_at(&ConverterState);
    steps.clear();
    seen.clear();
    Application->Initialize();
    Application->SetTitle("Ostrel's Quillbrand");
    Application->OnExceptionText = [](const std::exception& E) { return ErrorBoxText(E.what()); };
    Application->CreateForm(Form1);
    Form1->Show();
    timer_ = SetTimer(nullptr, 0, 30, ActAsUser);
  }
  void TearDown() override {
    KillTimer(nullptr, timer_);
    EndApplication();
    Form1 = nullptr;
    EXPECT_TRUE(steps.empty()) << steps.size() << " steps left undone";
  }

  // Clicks the button as the mouse would, which cannot click a disabled one.
  static void Click(const TButton& button, std::vector<TUserStep> script) {
    steps.assign(script.begin(), script.end());
    const HWND hwnd = Win32Window(button);
    ASSERT_TRUE(IsWindowEnabled(hwnd) && IsWindowVisible(hwnd)) << button.Caption();
    SendMessageW(hwnd, BM_CLICK, 0, 0);
    Application->ProcessMessages();
  }
  static std::string Status() { return Form1->Label8.Caption(); }
  static bool Enabled(const TControl& control) {
    return IsWindowEnabled(Win32Window(control)) != FALSE;
  }

  // What the window keeps of its saves goes to a state folder of the test's own.
  TStateFolder state_;
  TTempFolder folder_;
  UINT_PTR timer_ = 0;
};

RECT PlaceInParent(const TControl& control) {
  return Win32ShownRect(control);
}

LOGFONTW FontOf(const TControl& control) {
  LOGFONTW font{};
  GetObjectW(Win32Font(control), sizeof font, &font);
  return font;
}

// The width of an icon, or 0 when it has been destroyed.
int IconWidth(HICON icon) {
  ICONINFO info{};
  if (!icon || !GetIconInfo(icon, &info)) {
    return 0;
  }
  BITMAP bitmap{};
  GetObjectW(info.hbmColor ? info.hbmColor : info.hbmMask, sizeof bitmap, &bitmap);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  return bitmap.bmWidth;
}

HICON IconOf(HWND hwnd, WPARAM which) {
  return reinterpret_cast<HICON>(SendMessageW(hwnd, WM_GETICON, which, 0));
}

// The form where it was designed, its client area and its controls' places at 96 dpi.
void ExpectDesignedLayout() {
  const HWND form = Win32Window(*Form1);
  RECT frame{}, client{};
  GetWindowRect(form, &frame);
  GetClientRect(form, &client);
  EXPECT_EQ(frame.left, 235);
  EXPECT_EQ(frame.top, 146);
  EXPECT_EQ(client.right, 418);
  EXPECT_EQ(client.bottom, 83);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(form, GWL_STYLE));
  EXPECT_EQ(style & (WS_THICKFRAME | WS_MAXIMIZEBOX | WS_MINIMIZEBOX | WS_SYSMENU),
            static_cast<DWORD>(WS_MINIMIZEBOX | WS_SYSMENU));

  const std::pair<const TControl*, RECT> places[] = {
      {&Form1->GroupBox1, {8, 8, 185, 57}},
      {&Form1->Button1, {8, 16, 83, 41}},
      {&Form1->Button2, {88, 16, 163, 41}},
      {&Form1->Label1, {8, 64, 346, 78}},
  };
  for (const auto& [control, place] : places) {
    const RECT actual = PlaceInParent(*control);
    EXPECT_EQ(actual.left, place.left) << control->Caption();
    EXPECT_EQ(actual.top, place.top) << control->Caption();
    EXPECT_EQ(actual.right, place.right) << control->Caption();
    EXPECT_EQ(actual.bottom, place.bottom) << control->Caption();
  }
  // The status line takes the size of its text, from its designed corner.
  const RECT status = PlaceInParent(Form1->Label8);
  EXPECT_EQ(status.left, 192);
  EXPECT_EQ(status.top, 32);
  EXPECT_GT(status.right - status.left, 30);
}

TEST_F(WindowTest, LooksAndTabsAsDesigned) {
  const HWND form = Win32Window(*Form1);
  EXPECT_EQ(TextOf(form), "Quillbrand");
  EXPECT_EQ(TextOf(Win32ApplicationWindow()), "Ostrel's Quillbrand");
  EXPECT_EQ(GetWindow(form, GW_OWNER), Win32ApplicationWindow());
  ExpectDesignedLayout();
  EXPECT_EQ(Status(), "Progress: ");
  EXPECT_EQ(TextOf(Win32Window(Form1->Button1)), "Load File 1");
  EXPECT_EQ(TextOf(Win32Window(Form1->Button2)), "Load File 2");
  EXPECT_EQ(Form1->GroupBox1.Caption(), "Breedfile");

  EXPECT_EQ(FontOf(Form1->Button1).lfHeight, -11);
  EXPECT_EQ(FontOf(Form1->Label1).lfHeight, -11);
  EXPECT_NE(std::wstring(FontOf(Form1->Label1).lfFaceName),
            std::wstring(FontOf(Form1->Label8).lfFaceName));
  // The form's font in the system's default character set, the attribution line's in ANSI.
  EXPECT_EQ(FontOf(Form1->Button1).lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(FontOf(Form1->Label8).lfCharSet, DEFAULT_CHARSET);
  EXPECT_EQ(FontOf(Form1->Label1).lfCharSet, ANSI_CHARSET);

  // The keyboard: the focus starts on "Load File 1"; Tab reaches "Load File 2" once enabled,
  // and Enter presses the button that has the focus.
  EXPECT_EQ(GetFocus(), Win32Window(Form1->Button1));
  const auto press = [](WPARAM key) {
    PostMessageW(GetFocus(), WM_KEYDOWN, key, 1);
    PostMessageW(GetFocus(), WM_KEYUP, key, 0xC0000001);
    Application->ProcessMessages();
  };
  press(VK_TAB);
  EXPECT_EQ(GetFocus(), Win32Window(Form1->Button1));
  Form1->Button2.SetEnabled(true);
  press(VK_TAB);
  EXPECT_EQ(GetFocus(), Win32Window(Form1->Button2));
  steps.push_back({TUserStep::kCancel, ""});
  press(VK_RETURN);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].openDialog);
  EXPECT_EQ(Status(), "Progress: ");
}

// The metrics of a control's font as drawn.
TEXTMETRICW DrawnMetricsOf(const TControl& control) {
  const HDC dc = GetDC(nullptr);
  const HGDIOBJ previous = SelectObject(dc, Win32Font(control));
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  SelectObject(dc, previous);
  ReleaseDC(nullptr, dc);
  return metrics;
}

// The window at the system's density: 96 dpi in this run, 144 and 192 dpi where
// window_density_tests starts it so.
TEST_F(WindowTest, ScalesTextLayoutAndOpenDialogToTheSystemsDensity) {
  const HWND form = Win32Window(*Form1);
  const int dpi = static_cast<int>(DensityOf(form));
  const char* expected = std::getenv("QUILLBRAND_EXPECTED_DPI");
  EXPECT_EQ(dpi, expected ? std::atoi(expected) : 96);
  const auto scaled = [dpi](int pixels) { return MulDiv(pixels, dpi, 96); };
  RECT client{};
  GetClientRect(form, &client);
  EXPECT_EQ(client.right, scaled(418));
  EXPECT_EQ(client.bottom, scaled(83));
  const RECT button2 = PlaceInParent(Form1->Button2);
  EXPECT_EQ(button2.left, scaled(88));
  EXPECT_EQ(button2.right, scaled(163));

  // The text at its scaled size, to the pixel that a TrueType face rounds to: the raster face
  // where it has that size (96 dpi), else a TrueType face.
  for (const TControl* control :
       {static_cast<const TControl*>(&Form1->Button1), static_cast<const TControl*>(&Form1->Label8),
        static_cast<const TControl*>(&Form1->Label1)}) {
    const TEXTMETRICW metrics = DrawnMetricsOf(*control);
    EXPECT_NEAR(metrics.tmHeight - metrics.tmInternalLeading, scaled(11), 1) << control->Caption();
  }
  const bool trueType = (DrawnMetricsOf(Form1->Button1).tmPitchAndFamily & TMPF_TRUETYPE) != 0;
  const std::wstring face = FontOf(Form1->Button1).lfFaceName;
  if (dpi == 96) {
    EXPECT_EQ(face, L"MS Sans Serif");
    EXPECT_FALSE(trueType);
  } else {
    EXPECT_NE(face, L"MS Sans Serif");
    EXPECT_TRUE(trueType);
  }

  // The open dialog, centred horizontally and a third of the way down the main form's monitor;
  // one wider or taller than the monitor at its left or top edge.
  Click(Form1->Button1, {{TUserStep::kCancel, ""}});
  ASSERT_EQ(seen.size(), 1u);
  ASSERT_TRUE(seen[0].openDialog);
  const RECT& dialog = seen[0].frame;
  const RECT& monitor = seen[0].mainMonitor;
  EXPECT_EQ(dialog.left - monitor.left,
            std::max(0L, (monitor.right - monitor.left - (dialog.right - dialog.left)) / 2));
  EXPECT_EQ(dialog.top - monitor.top,
            std::max(0L, (monitor.bottom - monitor.top - (dialog.bottom - dialog.top)) / 3));
}

// Minimised from the taskbar with a box up, the program hides the box with its form, and
// brings both back when restored.
TEST_F(WindowTest, MinimisingHidesTheBoxThatIsUpWithTheForm) {
  struct TMinimised {
    bool boxShown = false;
    bool boxHidden = false;
    bool formHidden = false;
    bool boxBack = false;
    bool formBack = false;
  };
  const auto minimiseMeanwhile = [](TMinimised& seenThen) {
    return [&seenThen] {
      HWND box = nullptr;
      EnumThreadWindows(GetCurrentThreadId(), NoteBox, reinterpret_cast<LPARAM>(&box));
      const HWND taskbarWindow = Win32ApplicationWindow();
      const HWND form = Win32Window(*Form1);
      seenThen.boxShown = box && IsWindowVisible(box);
      SendMessageW(taskbarWindow, WM_SYSCOMMAND, SC_MINIMIZE, 0);
      seenThen.boxHidden = box && !IsWindowVisible(box);
      seenThen.formHidden = !IsWindowVisible(form);
      SendMessageW(taskbarWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
      seenThen.boxBack = box && IsWindowVisible(box);
      seenThen.formBack = IsWindowVisible(form) != FALSE;
      return true;
    };
  };
  const std::string missing = folder_.File("missing.cat");
  const std::pair<const char*, std::function<void(TMinimised&)>> boxes[] = {
      {"open dialog",
       [&](TMinimised& m) {
         Click(Form1->Button1, {{TUserStep::kCancel, "", minimiseMeanwhile(m)}});
       }},
      {"message box",
       [&](TMinimised& m) {
         steps = {{TUserStep::kDismiss, "", minimiseMeanwhile(m)}};
         ShowMessage("Progress: Error!");
       }},
      {"error box",
       [&](TMinimised& m) {
         Click(Form1->Button1,
               {{TUserStep::kChoose, missing}, {TUserStep::kDismiss, "", minimiseMeanwhile(m)}});
       }},
  };
  for (const auto& [name, showBox] : boxes) {
    TMinimised seenThen;
    showBox(seenThen);
    EXPECT_TRUE(seenThen.boxShown) << name;
    EXPECT_TRUE(seenThen.boxHidden) << name;
    EXPECT_TRUE(seenThen.formHidden) << name;
    EXPECT_TRUE(seenThen.boxBack) << name;
    EXPECT_TRUE(seenThen.formBack) << name;
  }
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_TRUE(seen[0].openDialog);
  EXPECT_EQ(seen[1].text, "Progress: Error!");
  EXPECT_EQ(seen[3].text, "Datei nicht gefunden.");
  EXPECT_EQ(Status(), "Progress: ");
}

TEST_F(WindowTest, ConvertsThroughTheRealDialogs) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 40));
  const std::string target = folder_.Write("target.dog", BreedBytes(30, "OLD", 2));
  const std::string longer = folder_.Write("longer.dog", BreedBytes(30, "LONGER", 2));

  EXPECT_FALSE(Enabled(Form1->Button2));
  Click(Form1->Button1, {{TUserStep::kChoose, donor}});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].openDialog);
  EXPECT_EQ(seen[0].filter, "Petz breed files (*.cat, *.dog)");
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");
  EXPECT_TRUE(Enabled(Form1->Button2));

  Click(Form1->Button2, {{TUserStep::kChoose, target}});
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_EQ(ReadBytes(target), BreedBytes(30, "NEW", 2));
  EXPECT_TRUE(Enabled(Form1->Button1));
  EXPECT_FALSE(Enabled(Form1->Button2));

  // Each dialog proposes the file chosen last in it; a length mismatch leaves file 2 alone.
  Click(Form1->Button1, {{TUserStep::kChoose, donor}});
  Click(Form1->Button2, {{TUserStep::kChoose, longer}, {TUserStep::kDismiss, ""}});
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[2].text, "donor.cat");
  EXPECT_EQ(seen[3].text, "target.dog");
  EXPECT_EQ(seen[3].folder, Utf8(folder_.Path().wstring()));
  EXPECT_FALSE(seen[4].openDialog);
  EXPECT_EQ(seen[4].caption, "Ostrel's Quillbrand");
  EXPECT_EQ(seen[4].text, "Progress: Error!");
  EXPECT_FALSE(seen[4].icon);
  EXPECT_EQ(Status(), "Progress: Error. File can`t be converted!.");
  EXPECT_EQ(ReadBytes(longer), BreedBytes(30, "LONGER", 2));
  EXPECT_TRUE(Enabled(Form1->Button1));
  EXPECT_FALSE(Enabled(Form1->Button2));
}

// An older Windows, as the program sees it: the functions it lacks are not found.
struct TOlderSystem {
  const char* name;
  std::vector<std::string> lacking;
  std::vector<std::string> used;  // looked up and found
};

const std::vector<std::string> windows10Density{
    "SetProcessDpiAwarenessContext", "GetDpiForWindow", "AdjustWindowRectExForDpi",
    "GetSystemMetricsForDpi", "SystemParametersInfoForDpi"};
const std::vector<std::string> windows81Density{"SetProcessDpiAwareness", "GetProcessDpiAwareness",
                                                "GetDpiForMonitor"};

void PrintTo(const TOlderSystem& system, std::ostream* out) {
  *out << system.name;
}

const TOlderSystem* olderSystem = nullptr;
std::unique_ptr<TImportHook> getProcAddressHook;
std::vector<std::string> lookedUp;

FARPROC WINAPI OlderGetProcAddress(HMODULE module, LPCSTR name) {
  // A name, not an ordinal.
  if (reinterpret_cast<ULONG_PTR>(name) > 0xFFFF) {
    lookedUp.emplace_back(name);
    const auto& lacking = olderSystem->lacking;
    if (std::find(lacking.begin(), lacking.end(), name) != lacking.end()) {
      SetLastError(ERROR_PROC_NOT_FOUND);
      return nullptr;
    }
  }
  const auto original = reinterpret_cast<decltype(&GetProcAddress)>(getProcAddressHook->Original());
  return original(module, name);
}

class WindowOnOlderSystem : public WindowTest, public testing::WithParamInterface<TOlderSystem> {
 protected:
  void SetUp() override {
    lookedUp.clear();
    olderSystem = &GetParam();
    getProcAddressHook = std::make_unique<TImportHook>(
        "GetProcAddress", reinterpret_cast<void*>(&OlderGetProcAddress));
    WindowTest::SetUp();
  }
  void TearDown() override {
    WindowTest::TearDown();
    getProcAddressHook.reset();
    olderSystem = nullptr;
  }
};

TEST_P(WindowOnOlderSystem, StartsLaysOutAndConverts) {
  for (const std::string& name : windows10Density) {
    EXPECT_NE(std::find(lookedUp.begin(), lookedUp.end(), name), lookedUp.end()) << name;
  }
  for (const std::string& name : GetParam().used) {
    EXPECT_NE(std::find(lookedUp.begin(), lookedUp.end(), name), lookedUp.end()) << name;
  }
  EXPECT_EQ(DensityOf(Win32Window(*Form1)), 96u);
  ExpectDesignedLayout();
  EXPECT_EQ(FontOf(Form1->Button1).lfHeight, -11);
  EXPECT_EQ(IconWidth(IconOf(Win32Window(*Form1), ICON_SMALL)), GetSystemMetrics(SM_CXSMICON));

  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 40));
  const std::string target = folder_.Write("target.dog", BreedBytes(30, "OLD", 2));
  Click(Form1->Button1, {{TUserStep::kChoose, donor}});
  Click(Form1->Button2, {{TUserStep::kChoose, target}});
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_EQ(ReadBytes(target), BreedBytes(30, "NEW", 2));
  // The message box lays itself out with the system's fonts.
  steps.push_back({TUserStep::kDismiss, ""});
  ShowMessage("Progress: Error!");
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].text, "Progress: Error!");
  EXPECT_LE(std::abs(seen[2].okOffCentre), 1);
  EXPECT_LE(std::abs(seen[2].offCentre.x), 1);
}

std::vector<std::string> Joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

INSTANTIATE_TEST_SUITE_P(
    WithoutWindows10sDensity, WindowOnOlderSystem,
    testing::Values(TOlderSystem{"Windows81", windows10Density, windows81Density},
                    TOlderSystem{"Windows7", Joined(windows10Density, windows81Density), {}}),
    [](const testing::TestParamInfo<TOlderSystem>& system) {
      return std::string(system.param.name);
    });

// Each of these systems runs the program as written for it, not in an older one's manner.
TEST(WindowManifest, NamesWindows7To10AsSupported) {
  const HRSRC found = FindResourceW(nullptr, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  ASSERT_NE(found, nullptr);
  const auto* bytes = static_cast<const char*>(LockResource(LoadResource(nullptr, found)));
  const std::string manifest(bytes, SizeofResource(nullptr, found));
  const std::pair<const char*, const char*> systems[] = {
      {"Windows 7", "{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"},
      {"Windows 8", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"},
      {"Windows 8.1", "{1f676c76-80e1-4239-95bb-83d0f6d0da78}"},
      {"Windows 10", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"},
  };
  for (const auto& [system, id] : systems) {
    EXPECT_NE(manifest.find(std::string("<supportedOS Id=\"") + id + "\"/>"), std::string::npos)
        << system;
  }
}

TEST_F(WindowTest, RefusesAndReportsInTheErrorBox) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 4));
  const std::string locked = folder_.Write("locked.cat", BreedBytes(3, "OLD", 4));
  ASSERT_TRUE(SetFileAttributesW(Utf16(locked).c_str(), FILE_ATTRIBUTE_READONLY));

  Click(Form1->Button1,
        {{TUserStep::kChoose, folder_.File("missing.cat")}, {TUserStep::kDismiss, ""}});
  Click(Form1->Button1,
        {{TUserStep::kChoose, Utf8((folder_.Path() / "no-folder" / "x.cat").wstring())},
         {TUserStep::kDismiss, ""}});
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[1].text, "Datei nicht gefunden.");
  EXPECT_EQ(seen[3].text, "Ungültiger Dateiname.");
  EXPECT_EQ(seen[3].caption, "Ostrel's Quillbrand");
  EXPECT_TRUE(seen[3].icon);
  EXPECT_FALSE(seen[3].programsOwn);  // the system's box, with its stop icon and sound
  EXPECT_EQ(Status(), "Progress: ");
  EXPECT_FALSE(Enabled(Form1->Button2));

  // A cancelled dialog changes nothing; a read-only file 2 is refused and stays as it was.
  Click(Form1->Button1, {{TUserStep::kChoose, donor}});
  Click(Form1->Button2, {{TUserStep::kCancel, ""}});
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");
  EXPECT_TRUE(Enabled(Form1->Button2));
  Click(Form1->Button2, {{TUserStep::kChoose, locked}, {TUserStep::kDismiss, ""}});
  ASSERT_EQ(seen.size(), 8u);
  EXPECT_EQ(seen[7].text, "Dateizugriff verweigert.");
  EXPECT_EQ(ReadBytes(locked), BreedBytes(3, "OLD", 4));
  EXPECT_TRUE(Enabled(Form1->Button1));
  EXPECT_TRUE(Enabled(Form1->Button2));
  SetFileAttributesW(Utf16(locked).c_str(), FILE_ATTRIBUTE_NORMAL);
}

// A write in place that failed part-way leaves file 2 written in part; the error box says where its
// new content is whole.
TEST_F(WindowTest, ErrorBoxSaysWhereTheContentIsAfterAFailedWriteInPlace) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 4));
  const std::string target = folder_.Write("target.cat", BreedBytes(3, "OLD", 4));
  ASSERT_TRUE(
      CreateHardLinkW((folder_.Path() / "linked.cat").c_str(), Utf16(target).c_str(), nullptr));
  const TSaveFaults faults(TSaveFault::kTargetWrittenInPart, Utf16(target));
  Click(Form1->Button1, {{TUserStep::kChoose, donor}});
  Click(Form1->Button2, {{TUserStep::kChoose, target}, {TUserStep::kDismiss, ""}});
  ASSERT_EQ(seen.size(), 3u);
  const std::string& text = seen[2].text;
  const std::string opening =
      "E/A-Fehler 112: Die Datei wurde nur zum Teil geschrieben; ihr neuer Inhalt liegt "
      "vollst\u00E4ndig in \u201E";
  ASSERT_EQ(text.rfind(opening, 0), 0u) << text;
  const std::string closing = "\u201C.";
  ASSERT_EQ(text.substr(text.size() - closing.size()), closing) << text;
  EXPECT_EQ(ReadBytes(text.substr(opening.size(), text.size() - closing.size() - opening.size())),
            BreedBytes(3, "NEW", 4));
  EXPECT_EQ(Status(), "Progress: Error. File can`t be converted!.");
}

// What pressing Enter opens, as the user does: the box or dialog that comes up is noted in seen.
void PressEnter() {
  PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 1);
  PostMessageW(GetFocus(), WM_KEYUP, VK_RETURN, 0xC0000001);
  Application->ProcessMessages();
}

std::string CurrentFolder() {
  std::wstring folder(32768, L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  return Utf8(folder);
}

// Once file 1 is loaded, chosen or dropped, Enter opens the dialog of file 2, which opens where
// file 1 came from until it has a file of its own; no dialog moves the program's current folder.
TEST_F(WindowTest, AfterFile1TheKeyboardAndTheSecondDialogGoOnToFile2) {
  const std::string startedIn = CurrentFolder();
  fs::create_directories(folder_.Path() / "donors" / "first");
  fs::create_directories(folder_.Path() / "donors" / "second");
  fs::create_directory(folder_.Path() / "targets");
  // Written with the system's own separators, as the dialog gives names.
  const auto write = [&](const fs::path& name, const TBytes& bytes) {
    const std::string path = Utf8((folder_.Path() / name).wstring());
    WriteBytes(path, bytes);
    return path;
  };
  const std::string path1 =
      write(fs::path("donors") / "first" / "file1.cat", BreedBytes(3, "NEW", 4));
  const std::string other1 =
      write(fs::path("donors") / "second" / "file1.dog", BreedBytes(3, "OTH", 4));
  const std::string path2 = write(fs::path("targets") / "file2.cat", BreedBytes(3, "OLD", 4));
  const auto folderOf = [](const std::string& path) {
    return Utf8(fs::path(Utf16(path)).parent_path().wstring());
  };

  Click(Form1->Button1, {{TUserStep::kChoose, path1}});
  ASSERT_EQ(GetFocus(), Win32Window(Form1->Button2));
  steps = {{TUserStep::kCancel, ""}};
  PressEnter();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_TRUE(seen[1].openDialog);
  EXPECT_EQ(seen[1].folder, folderOf(path1));
  EXPECT_EQ(seen[1].text, "");

  ASSERT_TRUE(DropOnto(Form1->Button1, {other1})->Taken());
  ASSERT_EQ(GetFocus(), Win32Window(Form1->Button2));
  steps = {{TUserStep::kCancel, ""}};
  PressEnter();
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].folder, folderOf(other1));
  EXPECT_EQ(seen[2].text, "");

  // With a file of its own, the dialog proposes that.
  steps = {{TUserStep::kChoose, path2}};
  PressEnter();
  ASSERT_EQ(Status(), "Progress: File saved. Please open Petz.");
  ASSERT_TRUE(DropOnto(Form1->Button1, {path1})->Taken());
  steps = {{TUserStep::kCancel, ""}};
  PressEnter();
  ASSERT_EQ(seen.size(), 5u);
  EXPECT_EQ(seen[4].folder, folderOf(path2));
  EXPECT_EQ(seen[4].text, "file2.cat");
  EXPECT_TRUE(Enabled(Form1->Button2));
  EXPECT_EQ(CurrentFolder(), startedIn);
}

// A name longer than the system's dialog takes (MAX_PATH) is never proposed cut short, where it
// would name another file: the dialog proposes its folder alone.
TEST_F(WindowTest, LongNameIsNeverProposedCutShort) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 4));
  const std::string longFolder = folder_.File(std::string(150, 'f'));
  fs::create_directory(fs::path(Utf16(longFolder)));
  const std::string longName = longFolder + "\\" + std::string(120, 'n') + ".dog";
  ASSERT_GT(Utf16(longName).size(), static_cast<std::size_t>(MAX_PATH));
  // The file that the first MAX_PATH - 1 characters name.
  const std::string cut = Utf8(Utf16(longName).substr(0, MAX_PATH - 1));
  ASSERT_EQ(cut.rfind(longFolder + "\\n", 0), 0u);
  const TBytes old = BreedBytes(3, "OLD", 4);
  WriteBytes(longName, old);
  WriteBytes(cut, old);

  ASSERT_TRUE(DropOnto(Form1->Button1, {donor})->Taken());
  ASSERT_TRUE(DropOnto(Form1->Button2, {longName})->Taken());
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_EQ(ReadBytes(longName), BreedBytes(3, "NEW", 4));

  // Proposed again and taken as it stands: no file is chosen.
  WriteBytes(longName, old);
  ASSERT_TRUE(DropOnto(Form1->Button1, {donor})->Taken());
  steps = {{TUserStep::kDismiss, ""}};
  PressEnter();
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen[0].openDialog);
  EXPECT_EQ(seen[0].folder, longFolder);
  EXPECT_EQ(seen[0].text, "");
  EXPECT_EQ(ReadBytes(cut), old);
  EXPECT_EQ(ReadBytes(longName), old);
  EXPECT_EQ(Form1->OpenDialog2.FileName(), longName);
}

// However a conversion ended, "Load File 1" has the keyboard focus, so that Enter starts the next.
TEST_F(WindowTest, LoadFile1HasTheFocusWhenAConversionEnds) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 4));
  const struct {
    const char* name;
    TBytes target;
    bool saveFails;
    bool box;
  } cases[] = {
      {"saved", BreedBytes(3, "OLD", 4), false, false},
      {"failed save", BreedBytes(3, "OLD", 4), true, true},
      {"length mismatch", BreedBytes(3, "LONGER", 4), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string target = folder_.Write(std::string(c.name) + ".cat", c.target);
    Click(Form1->Button1, {{TUserStep::kChoose, donor}});
    std::vector<TUserStep> script{{TUserStep::kChoose, target}};
    if (c.box) {
      script.push_back({TUserStep::kDismiss, ""});
    }
    {
      std::unique_ptr<TSaveFaults> faults;
      if (c.saveFails) {
        faults = std::make_unique<TSaveFaults>(TSaveFault::kRenameFails, Utf16(target));
      }
      Click(Form1->Button2, script);
    }
    EXPECT_EQ(Status(), c.saveFails || c.box ? "Progress: Error. File can`t be converted!."
                                             : "Progress: File saved. Please open Petz.");
    EXPECT_TRUE(Enabled(Form1->Button1));
    EXPECT_FALSE(Enabled(Form1->Button2));

    ASSERT_EQ(GetFocus(), Win32Window(Form1->Button1));
    const std::size_t shown = seen.size();
    steps.push_back({TUserStep::kCancel, ""});
    PostMessageW(GetFocus(), WM_KEYDOWN, VK_RETURN, 1);
    PostMessageW(GetFocus(), WM_KEYUP, VK_RETURN, 0xC0000001);
    Application->ProcessMessages();
    ASSERT_EQ(seen.size(), shown + 1);
    EXPECT_TRUE(seen.back().openDialog);
  }
}

TEST_F(WindowTest, IconsFollowTheDensityAndAreFreed) {
  const HWND form = Win32Window(*Form1);
  const UINT dpi = DensityOf(form);
  const auto changeDensity = [&](UINT newDpi) {
    RECT frame{};
    GetWindowRect(form, &frame);
    SendMessageW(form, WM_DPICHANGED, MAKEWPARAM(newDpi, newDpi), reinterpret_cast<LPARAM>(&frame));
  };
  const HICON big = IconOf(form, ICON_BIG);
  const HICON small = IconOf(form, ICON_SMALL);
  EXPECT_EQ(IconWidth(big), SystemMetricForDensity(SM_CXICON, dpi));
  EXPECT_EQ(IconWidth(small), SystemMetricForDensity(SM_CXSMICON, dpi));

  changeDensity(2 * dpi);
  EXPECT_EQ(IconWidth(IconOf(form, ICON_BIG)), SystemMetricForDensity(SM_CXICON, 2 * dpi));
  EXPECT_EQ(IconWidth(IconOf(form, ICON_SMALL)), SystemMetricForDensity(SM_CXSMICON, 2 * dpi));
  EXPECT_EQ(IconWidth(big), 0) << "the replaced icon is still there";
  EXPECT_EQ(IconWidth(small), 0) << "the replaced icon is still there";

  changeDensity(dpi);
  EXPECT_EQ(IconWidth(IconOf(form, ICON_SMALL)), SystemMetricForDensity(SM_CXSMICON, dpi));
  const HICON formIcon = IconOf(form, ICON_SMALL);
  const HICON taskbarIcon = IconOf(Win32ApplicationWindow(), ICON_BIG);
  EXPECT_EQ(IconWidth(taskbarIcon), SystemMetricForDensity(SM_CXICON, dpi));
  EndApplication();
  EXPECT_EQ(IconWidth(formIcon), 0);
  EXPECT_EQ(IconWidth(taskbarIcon), 0);
}

// The pixels that window shows in rect of its client area, those of its child windows too.
std::vector<COLORREF> ShownPixels(HWND window, const RECT& rect) {
  std::vector<COLORREF> pixels;
  const HDC dc = GetDCEx(window, nullptr, DCX_CACHE);
  for (LONG y = rect.top; y < rect.bottom; ++y) {
    for (LONG x = rect.left; x < rect.right; ++x) {
      pixels.push_back(GetPixel(dc, x, y));
    }
  }
  ReleaseDC(window, dc);
  return pixels;
}

TEST_F(WindowTest, StatusLineRepaintsOnlyWhenTheLoopRuns) {
  const HWND form = Win32Window(*Form1);
  UpdateWindow(form);
  Application->ProcessMessages();
  // The status line's place, wide enough for the longest text.
  const RECT place{192, 32, 192 + 220, 32 + 13};
  const auto shown = [&] { return ShownPixels(form, place); };
  const std::vector<COLORREF> before = shown();
  ASSERT_NE(before[0], CLR_INVALID);

  Form1->Label8.SetCaption("Progress: Breed file converted. Saving...");
  EXPECT_EQ(shown(), before) << "painted at once";
  Application->ProcessMessages();
  const std::vector<COLORREF> saving = shown();
  EXPECT_NE(saving, before) << "not painted in the loop";

  // A shorter text leaves nothing of the longer one behind.
  Form1->Label8.SetCaption("Progress: ");
  EXPECT_EQ(shown(), saving) << "painted at once";
  Application->ProcessMessages();
  EXPECT_EQ(shown(), before);
}

TEST_F(WindowTest, SimpleBoxIsSilentByConstruction) {
  std::string text;
  for (int i = 0; i < 300; ++i) {
    text += "word ";
  }
  text += "end";
  steps = {{TUserStep::kDismiss, ""}, {TUserStep::kCancel, ""}};
  ShowMessage(text);
  ShowMessage("Progress: Error!");
  ASSERT_EQ(seen.size(), 2u);

  // The program's own box, which plays no sound, not the system's.
  const TSeenBox& box = seen[0];
  EXPECT_TRUE(box.programsOwn);
  EXPECT_FALSE(box.icon);
  EXPECT_EQ(box.caption, "Ostrel's Quillbrand");
  EXPECT_EQ(box.text, text);
  EXPECT_LE(std::abs(box.okOffCentre), 1);
  EXPECT_LE(std::abs(box.offCentre.x), 1);
  EXPECT_LE(std::abs(box.offCentre.y), 1);
  // Word-wrapped at half the screen's width, in the system's message font.
  EXPECT_LE(box.textWidth, box.screenWidth / 2);
  EXPECT_GT(box.textWidth, box.screenWidth / 2 - 50);
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0);
  EXPECT_EQ(box.textFace, std::wstring(metrics.lfMessageFont.lfFaceName));

  // Esc and the close box dismiss it as OK does.
  EXPECT_TRUE(seen[1].programsOwn);
  EXPECT_EQ(seen[1].text, "Progress: Error!");
  EXPECT_LE(std::abs(seen[1].okOffCentre), 1);
  EXPECT_TRUE(steps.empty());
}

TEST_F(WindowTest, DroppedFilesLoadAsIfChosenInTheDialogs) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 40));
  const std::string other = folder_.Write("other.dog", BreedBytes(3, "OTH", 40));
  const std::string target = folder_.Write("target.dog", BreedBytes(30, "OLD", 2));
  fs::create_directory(folder_.Path() / "folder.cat");

  // Start: "Load File 2" is disabled and takes nothing; "Load File 1" takes one file.
  EXPECT_TRUE(DropOnto(Form1->Button2, {target})->Refused());
  EXPECT_EQ(Status(), "Progress: ");
  EXPECT_TRUE(DropOnto(Form1->Button1, {other})->Taken());
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");
  EXPECT_TRUE(Enabled(Form1->Button2));
  EXPECT_EQ(Form1->OpenDialog1.FileName(), other);

  // File 1 ready: file 1 is replaced; refused are two files, a folder, text, a move, and the
  // rest of the window.
  EXPECT_TRUE(DropOnto(Form1->Button1, {donor})->Taken());
  EXPECT_TRUE(DropOnto(Form1->Button2, {target, donor})->Refused());
  EXPECT_TRUE(DropOnto(Form1->Button2, {folder_.File("folder.cat")})->Refused());
  EXPECT_TRUE(DropOnto(Form1->Button2, {target}, DROPEFFECT_MOVE)->Refused());
  EXPECT_EQ(DropOnto(Form1->Button1, {donor}, DROPEFFECT_MOVE | DROPEFFECT_LINK)->Effect(),
            static_cast<DWORD>(DROPEFFECT_LINK));
  {
    TDrag text(MiddleOf(Form1->Button2), {Utf16(target)}, true, anyEffect);
    text.Wait();
    EXPECT_TRUE(text.Refused());
  }
  EXPECT_TRUE(DropOnto(Form1->Label8, {target})->Refused());
  EXPECT_TRUE(DropAt(PointOf(Form1->GroupBox1, 4, 44), {target})->Refused());
  EXPECT_TRUE(DropAt(PointOf(*Form1, 300, 10), {target})->Refused());
  EXPECT_EQ(ReadBytes(target), BreedBytes(30, "OLD", 2));
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");

  EXPECT_TRUE(DropOnto(Form1->Button2, {target})->Taken());
  EXPECT_EQ(Status(), "Progress: File saved. Please open Petz.");
  EXPECT_EQ(ReadBytes(target), BreedBytes(30, "NEW", 2));
  EXPECT_EQ(Form1->OpenDialog2.FileName(), target);
  EXPECT_TRUE(Enabled(Form1->Button1));
  EXPECT_FALSE(Enabled(Form1->Button2));

  // Converted: only "Load File 1" takes a file; the dialogs propose the dropped files.
  EXPECT_TRUE(DropOnto(Form1->Button2, {target})->Refused());
  EXPECT_TRUE(DropOnto(Form1->Button1, {donor})->Taken());
  Click(Form1->Button1, {{TUserStep::kCancel, ""}});
  Click(Form1->Button2, {{TUserStep::kCancel, ""}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, "donor.cat");
  EXPECT_EQ(seen[1].text, "target.dog");
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");
}

TEST_F(WindowTest, DroppedFileThatFailsAndDropsWhileBusy) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 4));
  const std::string longer = folder_.Write("longer.cat", BreedBytes(3, "LONGER", 4));
  std::vector<std::pair<std::string, bool>> drops;  // where, and whether the drop was refused
  std::unique_ptr<TDrag> drag;
  // Drags onto button while a box is up; over once the drop is.
  const auto dropMeanwhile = [&](const TButton& button, const std::string& where) {
    return [&, where] {
      if (!drag) {
        drag = std::make_unique<TDrag>(MiddleOf(button), std::vector<std::wstring>{Utf16(donor)},
                                       false, anyEffect);
        return false;
      }
      if (!drag->Over()) {
        return false;
      }
      drops.emplace_back(where, drag->Refused());
      drag.reset();
      return true;
    };
  };

  steps.push_back({TUserStep::kDismiss, ""});
  EXPECT_TRUE(DropOnto(Form1->Button1, {folder_.File("missing.cat")})->Taken());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Datei nicht gefunden.");
  EXPECT_EQ(seen[0].caption, "Ostrel's Quillbrand");
  EXPECT_TRUE(seen[0].icon);
  EXPECT_EQ(Status(), "Progress: ");
  EXPECT_FALSE(Enabled(Form1->Button2));
  EXPECT_EQ(Form1->OpenDialog1.FileName(), folder_.File("missing.cat"));

  Click(Form1->Button1, {{TUserStep::kCancel, "", dropMeanwhile(Form1->Button1, "open dialog")}});
  EXPECT_EQ(Status(), "Progress: ");
  EXPECT_TRUE(DropOnto(Form1->Button1, {donor})->Taken());
  Click(Form1->Button2, {{TUserStep::kChoose, longer},
                         {TUserStep::kDismiss, "", dropMeanwhile(Form1->Button1, "error box")}});
  EXPECT_EQ(Status(), "Progress: Error. File can`t be converted!.");
  EXPECT_EQ(ReadBytes(longer), BreedBytes(3, "LONGER", 4));

  // A handler that runs the messages itself, as the save does, takes no drop either.
  EXPECT_TRUE(DropOnto(Form1->Button1, {donor})->Taken());
  Form1->Button1.OnClick = [&](TObject*) {
    const TDrag during(MiddleOf(Form1->Button2), {Utf16(longer)}, false, anyEffect);
    during.Wait();
    drops.emplace_back("handler", during.Refused());
  };
  Click(Form1->Button1, {});
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");
  EXPECT_EQ(ReadBytes(longer), BreedBytes(3, "LONGER", 4));

  const std::vector<std::pair<std::string, bool>> expected{
      {"open dialog", true}, {"error box", true}, {"handler", true}};
  EXPECT_EQ(drops, expected);
  EXPECT_EQ(seen.size(), 4u);
}

// The way back from a conversion: Ctrl+Z, the context menu and the window menu (Alt+Space), each
// after a box that names the file and asks, OK its default.
class WindowUndoTest : public WindowTest {
 protected:
  // A new window, as after starting the program again.
  static void Restart() {
    EndApplication();
    Form1 = nullptr;
    Application->Initialize();
    Application->CreateForm(Form1);
    Form1->Show();
  }
  static void Convert(const std::string& path1, const std::string& path2) {
    Click(Form1->Button1, {{TUserStep::kChoose, path1}});
    Click(Form1->Button2, {{TUserStep::kChoose, path2}});
  }
  // Ctrl+Z, as the keyboard gives it to the control that has the focus.
  static void PressCtrlZ(std::vector<TUserStep> script) {
    steps.assign(script.begin(), script.end());
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    const HWND focus = GetFocus() ? GetFocus() : Win32Window(*Form1);
    PostMessageW(focus, WM_KEYDOWN, 'Z', 1);
    PostMessageW(focus, WM_KEYUP, 'Z', 0xC0000001);
    Application->ProcessMessages();
    keys[VK_CONTROL] = 0;
    SetKeyboardState(keys);
  }
  static std::string UndoQuestion(const std::string& target) {
    return "Undo the last conversion? \"" + target +
           "\" gets back the content that it had before it was converted.";
  }
};

// The entries of a menu, as the user reads them.
std::vector<std::string> MenuTexts(HMENU menu) {
  std::vector<std::string> texts;
  for (int i = 0; i < GetMenuItemCount(menu); ++i) {
    wchar_t text[128] = {};
    GetMenuStringW(menu, static_cast<UINT>(i), text, 128, MF_BYPOSITION);
    texts.push_back(Utf8(text));
  }
  return texts;
}

std::vector<std::string> popupSeen;

// Chooses the first entry of the popup menu that is up, noting its entries.
void CALLBACK ChooseFromMenu(HWND, UINT, UINT_PTR timer, DWORD) {
  const HWND menu = FindWindowW(L"#32768", nullptr);
  if (!menu || !IsWindowVisible(menu)) {
    return;
  }
  KillTimer(nullptr, timer);
  popupSeen = MenuTexts(reinterpret_cast<HMENU>(SendMessageW(menu, MN_GETHMENU, 0, 0)));
  PostMessageW(menu, WM_KEYDOWN, VK_DOWN, 1);
  PostMessageW(menu, WM_KEYDOWN, VK_RETURN, 1);
}

TEST_F(WindowUndoTest, CtrlZTheContextMenuAndTheWindowMenuUndoTheConversion) {
  const TBytes old = BreedBytes(30, "OLD", 2);
  const TBytes converted = BreedBytes(30, "NEW", 2);
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 40));
  const std::string target = folder_.Write("tabby.dog", old);
  PressCtrlZ({});
  EXPECT_EQ(Status(), "Progress: Nothing to undo.");

  Convert(donor, target);
  ASSERT_EQ(Status(), "Progress: File saved. Please open Petz.");
  const std::vector<std::string> kept = NamesIn(state_.Quillbrand());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].rfind("tabby.dog ", 0), 0u) << kept[0];
  EXPECT_EQ(kept[0].find(':'), std::string::npos) << kept[0];
  EXPECT_EQ(kept[1], kept[0] + ".record");
  EXPECT_EQ(ReadBytes(Utf8((state_.Quillbrand() / fs::path(Utf16(kept[0]))).wstring())), old);

  // Ctrl+Z: cancelled, then undone.
  seen.clear();
  PressCtrlZ({{TUserStep::kCancel, ""}});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, UndoQuestion(target));
  EXPECT_EQ(seen[0].caption, "Ostrel's Quillbrand");
  EXPECT_TRUE(seen[0].icon);
  EXPECT_EQ(ReadBytes(target), converted);
  PressCtrlZ({{TUserStep::kDismiss, ""}});
  EXPECT_EQ(Status(), "Progress: Conversion undone.");
  EXPECT_EQ(ReadBytes(target), old);
  PressCtrlZ({});
  EXPECT_EQ(Status(), "Progress: Nothing to undo.");

  // The window menu holds the entry below the system's own.
  Convert(donor, target);
  const HMENU system = GetSystemMenu(Win32Window(*Form1), FALSE);
  const std::vector<std::string> entries = MenuTexts(system);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.back(), "Undo the last conversion\tCtrl+Z");
  steps = {{TUserStep::kDismiss, ""}};
  PostMessageW(Win32Window(*Form1), WM_SYSCOMMAND,
               GetMenuItemID(system, GetMenuItemCount(system) - 1), 0);
  Application->ProcessMessages();
  EXPECT_EQ(Status(), "Progress: Conversion undone.");
  EXPECT_EQ(ReadBytes(target), old);

  // The context menu, asked for over a button.
  Convert(donor, target);
  popupSeen.clear();
  steps = {{TUserStep::kDismiss, ""}};
  const UINT_PTR menuTimer = SetTimer(nullptr, 0, 50, ChooseFromMenu);
  const POINT at = MiddleOf(Form1->Button1);
  PostMessageW(Win32Window(Form1->Button1), WM_CONTEXTMENU,
               reinterpret_cast<WPARAM>(Win32Window(Form1->Button1)), MAKELPARAM(at.x, at.y));
  Application->ProcessMessages();
  KillTimer(nullptr, menuTimer);
  EXPECT_EQ(popupSeen, std::vector<std::string>{"Undo the last conversion\tCtrl+Z"});
  EXPECT_EQ(Status(), "Progress: Conversion undone.");
  EXPECT_EQ(ReadBytes(target), old);
  EXPECT_EQ(folder_.Names(), (std::vector<std::string>{"donor.cat", "tabby.dog"}));
}

// File 1 and file 2 loaded the wrong way round: the donor was overwritten, and comes back after
// the program was started again.
TEST_F(WindowUndoTest, WrongOrderIsUndoneAfterARestart) {
  const TBytes donorBytes = BreedBytes(3, "NEW", 40, 'd');
  const TBytes targetBytes = BreedBytes(30, "OLD", 2, 't');
  const std::string donor = folder_.Write("donor.cat", donorBytes);
  const std::string target = folder_.Write("target.dog", targetBytes);
  Convert(target, donor);
  ASSERT_EQ(Status(), "Progress: File saved. Please open Petz.");
  ASSERT_NE(ReadBytes(donor), donorBytes);

  Restart();
  PressCtrlZ({{TUserStep::kDismiss, ""}});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].text, UndoQuestion(donor));
  EXPECT_EQ(Status(), "Progress: Conversion undone.");
  EXPECT_EQ(ReadBytes(donor), donorBytes);
  EXPECT_EQ(ReadBytes(target), targetBytes);
}

TEST_F(WindowUndoTest, FileThatAnotherProgramWroteSinceIsLeftAlone) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 40));
  const std::string target = folder_.Write("target.dog", BreedBytes(30, "OLD", 2));
  const TBytes theirs = BreedBytes(30, "THEIRS", 2);
  Convert(donor, target);
  ASSERT_EQ(Status(), "Progress: File saved. Please open Petz.");
  const std::string record =
      Utf8((state_.Quillbrand() / fs::path(Utf16(NamesIn(state_.Quillbrand()).at(0)))).wstring());
  WriteBytes(target, theirs);

  PressCtrlZ({{TUserStep::kDismiss, ""}});
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[2].text, "\"" + target +
                              "\" was changed by another program after it was converted, so the "
                              "conversion was not undone. Its content from before the conversion "
                              "is kept in \"" +
                              record + "\".");
  EXPECT_FALSE(seen[2].icon);
  EXPECT_EQ(Status(), "Progress: Error. Conversion not undone.");
  EXPECT_EQ(ReadBytes(target), theirs);

  // Written while the box asks.
  WriteBytes(target, BreedBytes(30, "OLD", 2));
  Convert(donor, target);
  PressCtrlZ({{TUserStep::kDismiss, "",
               [&] {
                 WriteBytes(target, theirs);
                 return true;
               }},
              {TUserStep::kDismiss, ""}});
  ASSERT_EQ(seen.size(), 7u);
  EXPECT_EQ(seen[5].text, UndoQuestion(target));
  EXPECT_EQ(seen[6].text.rfind("\"" + target + "\" was changed by another program", 0), 0u);
  EXPECT_EQ(Status(), "Progress: Error. Conversion not undone.");
  EXPECT_EQ(ReadBytes(target), theirs);
}

// A file that is gone since is said gone, in the error box, as a load says it.
TEST_F(WindowUndoTest, FileThatIsGoneIsSaidGone) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 40));
  const std::string target = folder_.Write("target.dog", BreedBytes(30, "OLD", 2));
  Convert(donor, target);
  ASSERT_EQ(Status(), "Progress: File saved. Please open Petz.");
  ASSERT_TRUE(DeleteFileW(Utf16(target).c_str()));

  seen.clear();
  PressCtrlZ({{TUserStep::kDismiss, ""}});
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].text, "Datei nicht gefunden.");
  EXPECT_TRUE(seen[0].icon);
  EXPECT_EQ(Status(), "Progress: Error. Conversion not undone.");
  EXPECT_EQ(GetFileAttributesW(Utf16(target).c_str()), INVALID_FILE_ATTRIBUTES);
}

// A file that became read-only since is not written: the error box says why, after the box
// that asks, and the file keeps its content.
TEST_F(WindowUndoTest, ReadOnlyFileIsNotUndoneAndTheErrorBoxSaysWhy) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 40));
  const std::string target = folder_.Write("target.dog", BreedBytes(30, "OLD", 2));
  Convert(donor, target);
  ASSERT_EQ(Status(), "Progress: File saved. Please open Petz.");
  ASSERT_TRUE(SetFileAttributesW(Utf16(target).c_str(), FILE_ATTRIBUTE_READONLY));

  seen.clear();
  PressCtrlZ({{TUserStep::kDismiss, ""}, {TUserStep::kDismiss, ""}});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].text, UndoQuestion(target));
  EXPECT_EQ(seen[1].text, "Dateizugriff verweigert.");
  EXPECT_TRUE(seen[1].icon);
  EXPECT_EQ(Status(), "Progress: Error. Conversion not undone.");
  SetFileAttributesW(Utf16(target).c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadBytes(target), BreedBytes(30, "NEW", 2));
}

// Windows lets a program that the user is not working in take no activation: its window stays
// behind, where the taskbar flashes it.
BOOL WINAPI RefusedSetForegroundWindow(HWND) {
  return FALSE;
}

// File 1 dropped from Explorer onto a window that is not active, and that Windows does not let
// come to the front: "Load File 2" gets the focus once the user activates the window, and the
// window takes no activation from the window that the user works in meanwhile.
TEST_F(WindowTest, FocusAfterADropOntoAWindowThatIsNotActiveComesWithItsActivation) {
  const std::string donor = folder_.Write("donor.cat", BreedBytes(3, "NEW", 4));
  const HWND form = Win32Window(*Form1);
  ASSERT_EQ(GetFocus(), Win32Window(Form1->Button1));
  const HWND other =
      CreateWindowExW(0, L"STATIC", L"Explorer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 600, 300, 300,
                      200, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
  SetActiveWindow(other);
  Application->ProcessMessages();
  ASSERT_EQ(GetActiveWindow(), other);
  {
    const TImportHook refused("SetForegroundWindow",
                              reinterpret_cast<void*>(&RefusedSetForegroundWindow));
    EXPECT_TRUE(DropOnto(Form1->Button1, {donor})->Taken());
  }
  EXPECT_EQ(Status(), "Progress: Done. Load second file!");
  EXPECT_EQ(GetActiveWindow(), other);

  SetActiveWindow(form);
  Application->ProcessMessages();
  EXPECT_EQ(GetActiveWindow(), form);
  EXPECT_EQ(GetFocus(), Win32Window(Form1->Button2));
  DestroyWindow(other);
}

}  // namespace

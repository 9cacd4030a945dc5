#include "DropTarget.h"

#include <ole2.h>
#include <shellapi.h>

#include <commctrl.h>

#include <string>

#include "ApplicationImpl.h"
#include "ComObject.h"
#include "Text.h"

namespace {

// Posted to the button once a drop is over; the button's handler then runs from the loop.
constexpr UINT deliverDrop = WM_APP + 0x4451;
constexpr UINT_PTR subclassId = 0x4451;

// Drops accepted whose handler has not run yet.
int dropsPending = 0;

// The full path of the one file, not a folder, that data holds; empty for anything else. A file
// that is gone by now is taken as the open dialog takes a typed name: the load says so.
std::wstring DroppedFile(IDataObject* data) {
  FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  STGMEDIUM medium{};
  if (!data || FAILED(data->GetData(&format, &medium))) {
    return {};
  }
  std::wstring path;
  const auto drop = static_cast<HDROP>(medium.hGlobal);
  if (medium.tymed == TYMED_HGLOBAL && DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0) == 1) {
    const UINT length = DragQueryFileW(drop, 0, nullptr, 0);
    path.resize(length + 1);
    path.resize(DragQueryFileW(drop, 0, path.data(), length + 1));
  }
  ReleaseStgMedium(&medium);
  const DWORD attributes =
      path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  if (path.empty() ||
      (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)) {
    return {};
  }
  return path;
}

// A copy, or a link where the source offers no copy; never a move, after which the source would
// delete its file.
DWORD HarmlessEffect(DWORD allowed) {
  if (allowed & DROPEFFECT_COPY) {
    return DROPEFFECT_COPY;
  }
  return (allowed & DROPEFFECT_LINK) ? DROPEFFECT_LINK : DROPEFFECT_NONE;
}

class TDropTarget : public TComObject<IDropTarget> {
 public:
  TDropTarget(HWND hwnd, TButton& button)
      : TComObject(IID_IDropTarget), hwnd_(hwnd), button_(button) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    file_ = DroppedFile(data);
    *effect = Answer(*effect);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD* effect) override {
    *effect = Answer(*effect);
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE DragLeave() override {
    file_.clear();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL, DWORD* effect) override {
    file_ = DroppedFile(data);
    *effect = Answer(*effect);
    if (*effect != DROPEFFECT_NONE) {
      // The handler runs once the drop is over, so the source does not wait for its dialogs.
      delivered_ = file_;
      pending_ = true;
      ++dropsPending;
      PostMessageW(hwnd_, deliverDrop, 0, 0);
    }
    file_.clear();
    return S_OK;
  }

  void Deliver() {
    if (!pending_) {
      return;
    }
    pending_ = false;
    --dropsPending;
    if (!Takes()) {
      return;
    }
    SetForegroundWindow(GetAncestor(hwnd_, GA_ROOT));
    const std::string fileName = Utf8(delivered_);
    RunHandler([this, &fileName](TObject* sender) { button_.OnDropFile(sender, fileName); },
               &button_);
  }
  void Forget() {
    if (pending_) {
      pending_ = false;
      --dropsPending;
    }
  }

 private:
  // The enabled button of a window that waits for no dialog or box, while no handler runs.
  bool Takes() const {
    const HWND root = GetAncestor(hwnd_, GA_ROOT);
    return button_.OnDropFile && IsWindowEnabled(hwnd_) && IsWindowVisible(hwnd_) && root &&
           IsWindowEnabled(root) && !pending_ && dropsPending == 0 &&
           ApplicationState().handlersRunning == 0;
  }
  DWORD Answer(DWORD allowed) const {
    return !file_.empty() && Takes() ? HarmlessEffect(allowed) : DROPEFFECT_NONE;
  }

  HWND hwnd_;
  TButton& button_;
  std::wstring file_;       // of the drag under way, when the button takes it
  std::wstring delivered_;  // of the drop whose handler is to run
  bool pending_ = false;
};

LRESULT CALLBACK DropTargetProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                DWORD_PTR data) {
  auto* target = reinterpret_cast<TDropTarget*>(data);
  switch (message) {
    case deliverDrop:
      target->Deliver();
      return 0;
    case WM_DESTROY:
      RevokeDragDrop(hwnd);
      break;
    case WM_NCDESTROY:
      target->Forget();
      RemoveWindowSubclass(hwnd, DropTargetProc, subclassId);
      target->Release();
      break;
    default:
      break;
  }
  return DefSubclassProc(hwnd, message, wParam, lParam);
}

}  // namespace

void AcceptFileDrops(HWND hwnd, TButton& button) {
  // The drop interface needs OLE on the thread of the windows, once for the whole run.
  static const bool oleReady = SUCCEEDED(OleInitialize(nullptr));
  if (!oleReady || !hwnd) {
    return;
  }
  auto* target = new TDropTarget(hwnd, button);
  if (FAILED(RegisterDragDrop(hwnd, target))) {
    target->Release();
    return;
  }
  SetWindowSubclass(hwnd, DropTargetProc, subclassId, reinterpret_cast<DWORD_PTR>(target));
}

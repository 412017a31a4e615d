#include "listview/list_control_win32.h"

#include <commctrl.h>

#include <algorithm>

namespace porvane {
namespace {

const char RelayClassName[] = "PorvaneListRelay";
constexpr UINT RunWorkMessage = WM_APP + 1;
// Drawing held off by a batch comes back when a whole-list repaint is asked for (the end of
// a refresh cycle), or else once the list's thread has been idle this long; so the batches
// of one cycle share one repaint.
constexpr UINT_PTR RedrawTimer = 1;
constexpr UINT RedrawDelayMs = 10;
// What the relay answers once the work has run; SendMessageA gives 0 when it never got there.
constexpr LRESULT WorkDone = 1;

struct SortCall {
  RowComparator compare;
  void* context;
};

int CALLBACK CompareItemRows(LPARAM a, LPARAM b, LPARAM sortCall) {
  const SortCall* call = reinterpret_cast<const SortCall*>(sortCall);
  return call->compare(reinterpret_cast<const EndpointRow*>(a),
                       reinterpret_cast<const EndpointRow*>(b), call->context);
}

void RegisterRelayClass(HINSTANCE instance, WNDPROC procedure) {
  WNDCLASSA relayClass = {};
  relayClass.lpfnWndProc = procedure;
  relayClass.hInstance = instance;
  relayClass.lpszClassName = RelayClassName;
  RegisterClassA(&relayClass);  // already registered by an earlier control: fine
}

}  // namespace

Win32ListControl::Win32ListControl(HWND list) : list_(list) {
  listThread_ = list ? GetWindowThreadProcessId(list, nullptr) : GetCurrentThreadId();
  HINSTANCE instance = GetModuleHandleA(nullptr);
  RegisterRelayClass(instance, RelayProc);
  relay_ = CreateWindowExA(0, RelayClassName, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance,
                           nullptr);
  if (relay_) SetWindowLongPtrA(relay_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
}

Win32ListControl::~Win32ListControl() {
  if (relay_) DestroyWindow(relay_);
  if (IsWindow(list_)) ReleaseRedraw();
}

LRESULT CALLBACK Win32ListControl::RelayProc(HWND window, UINT message, WPARAM wParam,
                                             LPARAM lParam) {
  auto* control = reinterpret_cast<Win32ListControl*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == WM_TIMER && wParam == RedrawTimer) {
    KillTimer(window, RedrawTimer);
    if (control) control->ReleaseRedraw();
    return 0;
  }
  if (message != RunWorkMessage) return DefWindowProcA(window, message, wParam, lParam);
  auto* work = reinterpret_cast<const std::function<void(ListControl&)>*>(lParam);
  if (!control || !work) return 0;
  control->RunBatch(*work);
  return WorkDone;
}

int Win32ListControl::ItemCount() {
  return static_cast<int>(SendMessageA(list_, LVM_GETITEMCOUNT, 0, 0));
}

bool Win32ListControl::GetItem(int index, EndpointRow** row, uint32_t* state) {
  LVITEMA item = {};
  item.mask = LVIF_PARAM;
  item.iItem = index;
  item.iSubItem = 0;
  if (state) {
    item.mask |= LVIF_STATE;
    item.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  }
  if (!SendMessageA(list_, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return false;
  if (row) *row = reinterpret_cast<EndpointRow*>(item.lParam);
  if (state) *state = item.state & (LVIS_SELECTED | LVIS_FOCUSED);
  return true;
}

int Win32ListControl::InsertItem(EndpointRow* row) { return InsertItemAt(AppendIndex, row); }

int Win32ListControl::InsertItemAt(int index, EndpointRow* row) {
  HoldRedraw();
  LVITEMA item = {};
  item.mask = LVIF_TEXT | LVIF_PARAM | LVIF_STATE;
  item.iItem = index < 0 ? 0 : index;
  item.iSubItem = 0;
  item.pszText = LPSTR_TEXTCALLBACKA;
  item.state = 0;
  item.stateMask = 0;
  item.lParam = reinterpret_cast<LPARAM>(row);
  return static_cast<int>(SendMessageA(list_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
}

bool Win32ListControl::SetItemTextCallback(int index, int subItem) {
  LVITEMA item = {};
  item.iSubItem = subItem;
  item.pszText = LPSTR_TEXTCALLBACKA;
  return SendMessageA(list_, LVM_SETITEMTEXTA, index, reinterpret_cast<LPARAM>(&item)) != 0;
}

bool Win32ListControl::GetItemText(int index, int subItem, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return false;
  buffer[0] = '\0';
  // The list answers an unknown item with an empty text; callers need to tell the two apart.
  if (index < 0 || index >= ItemCount()) return false;
  LVITEMA item = {};
  item.iSubItem = subItem;
  item.pszText = buffer;
  item.cchTextMax = capacity;
  SendMessageA(list_, LVM_GETITEMTEXTA, index, reinterpret_cast<LPARAM>(&item));
  return true;
}

bool Win32ListControl::DeleteItem(int index) {
  HoldRedraw();
  return SendMessageA(list_, LVM_DELETEITEM, index, 0) != 0;
}

bool Win32ListControl::DeleteAllItems() {
  HoldRedraw();
  return SendMessageA(list_, LVM_DELETEALLITEMS, 0, 0) != 0;
}

bool Win32ListControl::SetItemState(int index, uint32_t state, uint32_t mask) {
  LVITEMA item = {};
  item.state = state;
  item.stateMask = mask;
  return SendMessageA(list_, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(&item)) != 0;
}

int Win32ListControl::NextSelected(int start) {
  return static_cast<int>(SendMessageA(list_, LVM_GETNEXTITEM, start, MAKELPARAM(LVNI_SELECTED, 0)));
}

int Win32ListControl::FocusedIndex() {
  return static_cast<int>(SendMessageA(list_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                       MAKELPARAM(LVNI_FOCUSED, 0)));
}

bool Win32ListControl::RedrawItems(int first, int last) {
  // Only the items in view have anything on screen to repaint; the list invalidates every
  // item asked for, each a round trip to the window server under Wine, which for a cycle's
  // hundreds of changed rows far down the list cost more than the rest of the cycle.
  int top = static_cast<int>(SendMessageA(list_, LVM_GETTOPINDEX, 0, 0));
  int page = static_cast<int>(SendMessageA(list_, LVM_GETCOUNTPERPAGE, 0, 0));
  if (top >= 0 && page >= 0) {
    first = std::max(first, top);
    last = std::min(last, top + page);  // the partly shown row below the page as well
    if (first > last) return true;
  }
  return SendMessageA(list_, LVM_REDRAWITEMS, first, last) != 0;
}

bool Win32ListControl::SortItems(RowComparator compare, void* context) {
  SortCall call{compare, context};
  HoldRedraw();
  return SendMessageA(list_, LVM_SORTITEMS, reinterpret_cast<WPARAM>(&call),
                      reinterpret_cast<LPARAM>(CompareItemRows)) != 0;
}

int Win32ListControl::TopIndex() {
  return static_cast<int>(SendMessageA(list_, LVM_GETTOPINDEX, 0, 0));
}

bool Win32ListControl::ScrollBy(int rows) {
  if (rows == 0) return true;
  RECT item = {};
  item.left = LVIR_BOUNDS;
  if (!SendMessageA(list_, LVM_GETITEMRECT, TopIndex(), reinterpret_cast<LPARAM>(&item))) return false;
  // A report view scrolls by pixels rounded to whole items. The list copies what the screen
  // shows along as it scrolls, even with its drawing held: inside a batch that would show the
  // rows moved until the batch's repaint, so the list is not drawable meanwhile, as the
  // system's own WM_SETREDRAW leaves a window.
  HoldRedraw();
  const int pixels = rows * (item.bottom - item.top);
  if (!redrawHeld_) return SendMessageA(list_, LVM_SCROLL, 0, pixels) != 0;
  LONG style = GetWindowLongA(list_, GWL_STYLE);
  SetWindowLongA(list_, GWL_STYLE, style & ~WS_VISIBLE);
  bool scrolled = SendMessageA(list_, LVM_SCROLL, 0, pixels) != 0;
  SetWindowLongA(list_, GWL_STYLE, style);
  return scrolled;
}

void Win32ListControl::Invalidate(bool erase) {
  ReleaseRedraw();
  InvalidateRgn(list_, nullptr, erase ? TRUE : FALSE);
}

void Win32ListControl::Update() {
  ReleaseRedraw();
  UpdateWindow(list_);
}

void Win32ListControl::HoldRedraw() {
  if (batchDepth_ == 0 || redrawHeld_ || GetCurrentThreadId() != listThread_) return;
  SendMessageA(list_, WM_SETREDRAW, FALSE, 0);
  // A paint still due would now only erase the rows (the list draws none while held), which
  // the screen would show blank until the release; the release repaints everything anyway.
  ValidateRect(list_, nullptr);
  redrawHeld_ = true;
}

void Win32ListControl::ReleaseRedraw() {
  if (!redrawHeld_) return;
  redrawHeld_ = false;
  SendMessageA(list_, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list_, nullptr, TRUE);
}

void Win32ListControl::RunBatch(const std::function<void(ListControl& local)>& work) {
  ++batchDepth_;
  work(*this);
  if (--batchDepth_ > 0 || !redrawHeld_) return;
  // Without the relay there is no timer to wait for.
  if (!relay_ || !SetTimer(relay_, RedrawTimer, RedrawDelayMs, nullptr)) ReleaseRedraw();
}

void Win32ListControl::RunOnListThread(const std::function<void(ListControl& local)>& work) {
  if (GetCurrentThreadId() == listThread_) {
    RunBatch(work);
    return;
  }
  LRESULT done = relay_ ? SendMessageA(relay_, RunWorkMessage, 0, reinterpret_cast<LPARAM>(&work)) : 0;
  // Without the relay every operation still reaches the list as its own synchronous
  // message, which is all the list's contract asks.
  if (done != WorkDone) work(*this);
}

}  // namespace porvane

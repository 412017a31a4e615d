// The list control seam over a real report-view list window.
#pragma once
#include <windows.h>

#include "listview/list_control.h"

namespace porvane {

class Win32ListControl : public ListControl {
 public:
  // On the list's thread: work handed over from other threads runs through a hidden
  // message-only window made here.
  explicit Win32ListControl(HWND list);
  ~Win32ListControl() override;
  Win32ListControl(const Win32ListControl&) = delete;
  Win32ListControl& operator=(const Win32ListControl&) = delete;

  HWND Window() const { return list_; }
  // On the list's thread: whether a batch of changes holds the list's drawing off; the
  // screen then still shows the list as it was before the batch.
  bool DrawingHeld() const { return redrawHeld_; }

  int ItemCount() override;
  bool GetItem(int index, EndpointRow** row, uint32_t* state) override;
  int InsertItem(EndpointRow* row) override;
  int InsertItemAt(int index, EndpointRow* row) override;
  bool SetItemTextCallback(int index, int subItem) override;
  bool GetItemText(int index, int subItem, char* buffer, int capacity) override;
  bool DeleteItem(int index) override;
  bool DeleteAllItems() override;
  bool SetItemState(int index, uint32_t state, uint32_t mask) override;
  int NextSelected(int start) override;
  int FocusedIndex() override;
  bool RedrawItems(int first, int last) override;
  bool SortItems(RowComparator compare, void* context) override;
  int TopIndex() override;
  bool ScrollBy(int rows) override;
  void Invalidate(bool erase) override;
  void Update() override;
  void RunOnListThread(const std::function<void(ListControl& local)>& work) override;

 private:
  static LRESULT CALLBACK RelayProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void RunBatch(const std::function<void(ListControl& local)>& work);
  // Inside a batch, the first change to the items turns the list's drawing off until a
  // whole-list repaint is asked for or the list's thread is idle again: a visible list
  // otherwise repaints itself (and its scroll bar) for every item put in or taken out.
  void HoldRedraw();
  void ReleaseRedraw();

  HWND list_;
  HWND relay_ = nullptr;
  DWORD listThread_;
  int batchDepth_ = 0;       // on the list's thread only
  bool redrawHeld_ = false;
};

}  // namespace porvane

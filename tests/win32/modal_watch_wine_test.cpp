// The watch that every test showing a dialog or box relies on not to hang: what it closes
// and how, what it reads of a box, the box nobody answers, and nested watches.
#include <windows.h>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/win32/modal_windows.h"

namespace porvane {
namespace wintest {
namespace {

// Ends with the id of whatever button is pressed (its edit boxes' notices go by).
INT_PTR CALLBACK EndsOnCommand(HWND dialog, UINT message, WPARAM wParam, LPARAM) {
  if (message == WM_INITDIALOG) return TRUE;
  if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED) return FALSE;
  EndDialog(dialog, LOWORD(wParam));
  return TRUE;
}

// A dialog of the program's own whose labels are numbered 0xFFFF, like a box's text.
INT_PTR ShowLabelledDialog(HWND owner) {
  return DialogBoxParamA(GetModuleHandleA(nullptr), "Properties", owner, EndsOnCommand, 0);
}

TEST(ModalWatch, ClosesWhatNobodyAnswersAndReadsOnlyABoxsText) {
  OwnerWindow owner;
  ModalWatch watch;
  EXPECT_EQ(MessageBoxA(owner.Get(), "the text", "a box", MB_OKCANCEL | MB_ICONHAND), IDOK);
  EXPECT_EQ(ShowLabelledDialog(owner.Get()), IDCANCEL) << "a dialog was answered as a box";
  ASSERT_EQ(watch.Seen().size(), 2u);
  const SeenWindow& box = watch.Seen()[0];
  EXPECT_EQ(box.caption, "a box");
  EXPECT_EQ(box.text, "the text");
  EXPECT_EQ(box.icon, LoadIconA(nullptr, IDI_HAND));
  EXPECT_EQ(box.owner, owner.Get());
  EXPECT_TRUE(box.closedByWatch);
  const SeenWindow& dialog = watch.Seen()[1];
  EXPECT_EQ(dialog.text, "") << "a label was read as a message";
  EXPECT_TRUE(dialog.closedByWatch);
  EXPECT_TRUE(dialog.buttons.count(IDOK));
}

TEST(ModalWatch, ABoxLeftOpenFailsTheTestAndIsEnded) {
  OwnerWindow owner;
  int result = 0;
  DWORD start = GetTickCount();
  EXPECT_NONFATAL_FAILURE(
      {
        ModalWatch watch([](const SeenWindow&) { return true; }, nullptr, 300);
        result = MessageBoxA(owner.Get(), "nobody answers", "left open", MB_YESNO);
      },
      "'left open' was left open");
  EXPECT_EQ(result, IDCANCEL);
  EXPECT_LT(GetTickCount() - start, 30000u) << "the box held the test";
}

TEST(ModalWatch, TheNewestOfNestedWatchesAnswersAndTheOuterOneAfterIt) {
  OwnerWindow owner;
  ModalWatch outer(AnswerWith(IDNO));
  {
    ModalWatch inner(AnswerWith(IDYES));
    EXPECT_EQ(MessageBoxA(owner.Get(), "asked", "inner", MB_YESNO), IDYES);
    EXPECT_EQ(inner.Seen().size(), 1u);
  }
  EXPECT_EQ(MessageBoxA(owner.Get(), "asked", "outer", MB_YESNO), IDNO);
  ASSERT_EQ(outer.Seen().size(), 1u);
  EXPECT_EQ(outer.Seen()[0].caption, "outer");
}

TEST(ModalAnswers, AnswersInOrderByCaptionAndClosesAndNotesTheRest) {
  OwnerWindow owner;
  ModalAnswers answers;
  answers.Then("first", [](const SeenWindow& box) { Press(box.window, IDYES); })
      .Then("second", [](const SeenWindow& box) { Press(box.window, IDNO); });
  EXPECT_EQ(MessageBoxA(owner.Get(), "one", "first", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBoxA(owner.Get(), "out of turn", "third", MB_OK), IDOK);
  EXPECT_FALSE(answers.AllAnswered());
  EXPECT_EQ(MessageBoxA(owner.Get(), "two", "second", MB_YESNO), IDNO);
  EXPECT_TRUE(answers.AllAnswered());
  EXPECT_EQ(answers.Unexpected(), std::vector<std::string>{"third: out of turn"});
  EXPECT_EQ(answers.Seen().size(), 3u);
  EXPECT_FALSE(answers.TimedOut());
}

}  // namespace
}  // namespace wintest
}  // namespace porvane

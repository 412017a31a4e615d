/*
 * Runs the window's side of the two endpoint actions. Each wrapper hands the work to the engine's
 * routine of the same name and then, if host mode has an action under watch, starts a timer. The
 * ticks ask for refresh cycles and end once nothing is watched. A failure reaches
 * ShowHostActionFailure as two message parameters, which together pick the text of one box.
 */
#include "shell/endpoint_actions_win32.h"

#include <cstdio>

#include "engine/endpoint_actions.h"
#include "shell/error_box_win32.h"
#include "shell/ui_texts.h"

namespace porvane {
namespace {

// A timer tick is never early by more than this against the engine's clock.
constexpr UINT HostActionTimerMs = HostActionSettleMs + 100;

class MessageBoxQuestion : public EndProcessQuestion {
 public:
  explicit MessageBoxQuestion(HWND owner) : owner_(owner) {}
  bool AskToEnd(const char* ownerText) override {
    char question[EndProcessQuestionSize];
    EndProcessQuestionText(ownerText, question, sizeof question);
    return ShowMessageBox(owner_, question, BoxCaption, MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
  }

 private:
  HWND owner_;
};

void WatchHostAction(App& app) {
  // Setting a timer whose id is already in use restarts it, so a second action adds no second
  // timer.
  if (app.hostMode && app.engine.hostActions.Watching())
    SetTimer(app.mainWindow, HostActionTimerId, HostActionTimerMs, nullptr);
}

}  // namespace

void CloseSelectedConnections(App& app) {
  CloseSelectedConnections(app.engine);
  WatchHostAction(app);
}

void EndSelectedProcess(App& app, HWND owner) {
  MessageBoxQuestion question(owner);
  EndSelectedProcess(app.engine, question);
  WatchHostAction(app);
}

void OnHostActionTimer(App& app) {
  // The tick that finds nothing watched still asks for one last cycle.
  if (!app.engine.hostActions.Watching()) KillTimer(app.mainWindow, HostActionTimerId);
  SignalRefresh(app.engine);
}

LRESULT ShowHostActionFailure(App& app, WPARAM action, LPARAM failure) {
  const bool close = HostAction(action) == HostAction::CloseConnections;
  char text[512];
  if (HostActionFailure(failure) == HostActionFailure::ToolNotStarted) {
    const std::vector<std::string>& tool = close ? app.seams.hostTools->closeSocket : app.seams.hostTools->signalProcess;
    // Only the command's first element is named; an empty command gives an empty name.
    std::snprintf(text, sizeof text, ToolNotStartedFormat, tool.empty() ? "" : tool[0].c_str());
  } else {
    std::snprintf(text, sizeof text, "%s", close ? CloseNotDoneText : EndNotDoneText);
  }
  ShowMessageBox(app.mainWindow, text, BoxCaption, MB_OK | MB_ICONHAND);
  return 0;
}

}  // namespace porvane

#include "shell/endpoint_actions_win32.h"

#include "engine/endpoint_actions.h"
#include "shell/error_box_win32.h"
#include "shell/ui_texts.h"

namespace porvane {
namespace {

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

}  // namespace

void CloseSelectedConnections(App& app) { CloseSelectedConnections(app.engine); }

void EndSelectedProcess(App& app, HWND owner) {
  MessageBoxQuestion question(owner);
  EndSelectedProcess(app.engine, question);
}

}  // namespace porvane

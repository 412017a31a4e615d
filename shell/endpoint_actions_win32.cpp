#include "shell/endpoint_actions_win32.h"

#include "engine/endpoint_actions.h"

namespace porvane {
namespace {

class MessageBoxQuestion : public EndProcessQuestion {
 public:
  explicit MessageBoxQuestion(HWND owner) : owner_(owner) {}
  bool AskYes(const char* question) override {
    return MessageBoxA(owner_, question, "Porvane", MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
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

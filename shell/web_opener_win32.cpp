/*
 * Hands an address to ShellExecuteA through one shared opener, which is created on the first call
 * of SystemWebOpener.
 */
#include "shell/web_opener.h"

#include <windows.h>
#include <shellapi.h>

namespace porvane {
namespace {

class ShellWebOpener final : public WebOpener {
 public:
  void OpenWebAddress(void* owner, const char* address) override {
    ShellExecuteA(static_cast<HWND>(owner), "open", address, nullptr, nullptr, SW_SHOWNORMAL);
  }
};

}  // namespace

WebOpener& SystemWebOpener() {
  static ShellWebOpener opener;
  return opener;
}

}  // namespace porvane

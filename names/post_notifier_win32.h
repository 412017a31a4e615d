// Announces finished lookups to a window as WM_APP with both parameters 0.
#pragma once
#include "names/name_services.h"

namespace porvane {

class PostAppMessageNotifier : public LookupNotifier {
 public:
  explicit PostAppMessageNotifier(void* window) : window_(window) {}
  void LookupFinished() override;

 private:
  void* window_;
};

}  // namespace porvane

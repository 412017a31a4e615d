// Announces finished lookups to a window by posting it a message with both parameters 0.
#pragma once
#include <cstdint>

#include "names/name_services.h"

namespace porvane {

class PostMessageNotifier : public LookupNotifier {
 public:
  PostMessageNotifier(void* window, uint32_t message) : window_(window), message_(message) {}
  void LookupFinished() override;

 private:
  void* window_;
  uint32_t message_;
};

}  // namespace porvane

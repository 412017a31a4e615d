// What painting a row needs to know of it, asked of whoever keeps the rows.
#pragma once
#include <cstdint>
#include <functional>

#include "base/endpoint_row.h"

namespace porvane {

struct RowLook {
  int32_t phase = PhaseStable;
  bool hasOwner = false;  // the Process cell starts with the owner's icon
};

class RowPaintSource {
 public:
  virtual ~RowPaintSource() = default;
  virtual RowLook LookOf(const EndpointRow* row) = 0;
  // Runs draw with the row's icon (none: nullptr) while nobody can destroy that icon.
  virtual void DrawWithIcon(const EndpointRow* row, const std::function<void(IconHandle)>& draw) = 0;
};

}  // namespace porvane

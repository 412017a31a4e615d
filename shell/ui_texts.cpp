/*
 * Joins the question's start, the owner text and the question's end in the caller's buffer.
 */
#include "shell/ui_texts.h"

#include "base/endpoint_row.h"

namespace porvane {

void EndProcessQuestionText(const char* ownerText, char* out, size_t outSize) {
  CopyText(out, outSize, EndProcessQuestionStart);
  AppendText(out, outSize, ownerText);
  AppendText(out, outSize, EndProcessQuestionEnd);
}

}  // namespace porvane

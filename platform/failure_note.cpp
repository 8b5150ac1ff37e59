/*
 * Keeps one failure in file-level variables: NoteFailure turns an errno value into text for
 * NoteFailureReason, which overwrites them all, and FailureText joins them on request.
 */
#include "platform/failure_note.h"

#include <cstring>

#include "platform/event_log.h"

namespace quenderby {

namespace {

bool noted = false;
std::string noted_name;
std::string noted_operation;
std::string noted_reason;

}  // namespace

void NoteFailure(std::string_view name, std::string_view operation, int err) {
  NoteFailureReason(name, operation, err != 0 ? std::strerror(err) : "unknown reason");
}

void NoteFailureReason(std::string_view name, std::string_view operation,
                       std::string_view reason) {
  noted = true;
  noted_name = name;
  noted_operation = operation;
  noted_reason = reason;
}

std::string FailureText() {
  if (!noted) return "";
  // Only the name is escaped here, so outside text in the operation must arrive escaped, as
  // FileRename does.
  return LogText(noted_name) + ": " + noted_operation + " failed: " + noted_reason;
}

void ClearFailure() {
  noted = false;
  noted_name.clear();
  noted_operation.clear();
  noted_reason.clear();
}

}  // namespace quenderby

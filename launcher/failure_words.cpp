/*
 * Turns a failure into the words a user reads. The error code it carries (its system code, or else
 * an EInOutError's own code) gives the reason in words, and ExplainFailure joins happened, reason,
 * changed and to-do into one text, set only once per failure.
 */
#include "launcher/failure_words.h"

#include "platform/platform.h"

namespace orvane {

namespace {

// A result of 0 means the failure carries no code.
int CodeOf(const Exception& failure) {
  if (failure.SystemCode() != 0) return failure.SystemCode();
  if (const auto* io = dynamic_cast<const EInOutError*>(&failure)) return io->ErrorCode();
  return 0;
}

}  // namespace

std::string ReasonOf(const Exception& failure) {
  return platform::ReasonInWords(CodeOf(failure));
}

bool IsOutOfSpace(const Exception& failure) {
  const int code = CodeOf(failure);
  // A failure with no code never counts as out of space.
  return code != 0 && platform::IsOutOfSpace(code);
}

void ExplainFailure(Exception& failure, const FailureWords& words) {
  // Words given nearer the failure are kept.
  if (failure.IsExplained()) return;
  const std::string reason = ReasonOf(failure);
  // For example, happened "Cannot copy" with reason "the disk is full" gives "Cannot copy: the
  // disk is full."; an empty reason gives "Cannot copy.".
  std::string text = words.happened + (reason.empty() ? "" : ": " + reason) + ".";
  if (!words.changed.empty()) text += " " + words.changed + ".";
  if (!words.to_do.empty()) text += " " + words.to_do + ".";
  failure.Explain(text);
}

void RaiseInWords(const std::string& words, int code) {
  EInOutError failure("", code);
  failure.Explain(words);
  throw failure;
}

std::string Quoted(const std::string& path) {
  std::string quoted = "\"";
  quoted += platform::DisplayPath(path);
  quoted += '"';
  return quoted;
}

}  // namespace orvane

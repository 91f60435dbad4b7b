// The words a failure text opens with. The person in front of the launcher
// reads them in a message box (standard error on POSIX) that may show only
// its first 1024 characters: they answer, in this order, what happened
// (with the paths the user knows: their folder, their file, the temporary
// folder), whether anything of theirs changed and where their results are,
// and what to do; the system's reason in words follows what happened. The
// text the failure had (the zip library's own, a system call's) goes on
// after them as the detail.
#pragma once

#include <functional>
#include <string>

#include "platform/errors.h"

namespace orvane {

struct FailureWords {
  std::string happened;
  std::string changed;
  std::string to_do;
};

// The usual answers to the second question.
inline constexpr char kNothingChanged[] = "Nothing of yours was changed";

// The system's reason for the failure, in words: from the error code it
// carries ("the disk is full"); empty when it carries none.
std::string ReasonOf(const Exception& failure);

// True when the failure came from a disk without room (full, or a quota
// used up).
bool IsOutOfSpace(const Exception& failure);

// Gives the failure its words, unless a place nearer to it already did:
// "<happened>: <reason>. <changed>. <to do>. Details: <its text>".
void ExplainFailure(Exception& failure, const FailureWords& words);

// Runs the step; a failure that leaves it gets the words words_of makes for
// it (they may depend on the failure: a full disk asks for room).
template <typename Step>
decltype(auto) WithWords(const std::function<FailureWords(const Exception&)>& words_of,
                         Step&& step) {
  try {
    return step();
  } catch (Exception& failure) {
    if (!failure.IsExplained()) ExplainFailure(failure, words_of(failure));
    throw;
  }
}

// Raises EInOutError with a text already in words for the user (it gets no
// other words on its way).
[[noreturn]] void RaiseInWords(const std::string& words, int code = 0);

// "\"path\"" as a message shows a path.
std::string Quoted(const std::string& path);

}  // namespace orvane

// What one tool call produces, before it is written out: exit status, the
// standard error text, and either a JSON answer (rendered in the requested
// output format) or plain text. Kept as data so that fault rules can bend an
// answer (wrong value kinds, warnings) after the tool has made it.
#pragma once

#include <string>
#include <vector>

#include "jsonutil.h"

namespace sim {

struct toolOutcome {
  int Status = 0;
  std::string Err;
  std::string Out;                      // plain text answer, or the lines before a JSON one
  bool IsJSON = false;                  // answer is `Data`, rendered by `Format`
  json Data;                            // null: an empty result, nothing is printed
  std::string Format = "json";          // json, json-pretty or text
  std::string FollowUPID;               // a task the client waits for in foreground mode
  bool Proxied = false;                 // answered by another node: its whole output is the answer
  double DelayBefore = 0;               // seconds before anything is printed (a failing connection)
  std::vector<std::string> PacedLines;  // printed one by one, `Pace` seconds apart
  double Pace = 0;
};

std::string renderOutput(const toolOutcome& outcome);

// The answer of a request that ran on another node: the remote client's
// whole output with its line breaks dropped, decoded when that is one JSON
// value and passed on as one JSON string when it is not (lines a task or an
// update printed before it, glued to what follows them).
toolOutcome remoteAnswer(const std::string& remoteOut, const std::string& format);

inline toolOutcome failure(int status, std::string message) {
  toolOutcome o;
  o.Status = status;
  o.Err = std::move(message);
  if (!o.Err.empty() && o.Err.back() != '\n') o.Err += '\n';
  return o;
}

}  // namespace sim

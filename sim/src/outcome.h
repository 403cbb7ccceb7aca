// What one tool call produces, before it is written out: exit status, the
// standard error text, and either a JSON answer (rendered in the requested
// output format) or plain text. Kept as data so that fault rules can bend an
// answer (wrong value kinds, warnings) after the tool has made it.
#pragma once

#include <string>
#include <vector>

#include "jsonutil.h"

namespace sim {

struct Outcome {
  int status = 0;
  std::string err;
  std::string out;                      // plain text answer, or the lines before a JSON one
  bool isJson = false;                  // answer is `data`, rendered by `format`
  json data;                            // null: an empty result, nothing is printed
  std::string format = "json";          // json, json-pretty or text
  std::string followUpid;               // a task the client waits for in foreground mode
  bool proxied = false;                 // answered by another node: its whole output is the answer
  double delayBefore = 0;               // seconds before anything is printed (a failing connection)
  std::vector<std::string> pacedLines;  // printed one by one, `pace` seconds apart
  double pace = 0;
};

std::string renderOutput(const Outcome& outcome);

// The answer of a request that ran on another node: the remote client's
// whole output, decoded when it is one JSON value and passed on as one JSON
// string when it is not (lines a task or an update printed before it).
Outcome remoteAnswer(const std::string& remoteOut, const std::string& format);

inline Outcome failure(int status, std::string message) {
  Outcome o;
  o.status = status;
  o.err = std::move(message);
  if (!o.err.empty() && o.err.back() != '\n') o.err += '\n';
  return o;
}

}  // namespace sim

// Reading what one child writes. An outputCapture owns the pipes between the
// program and the child: it places their write ends on the child's standard
// output or error (or a dialog's answer descriptor), lets go of its own
// copies of them as soon as the child has started (without that, end of file
// would never come), reads every pipe while the child runs, and reaps the
// child, all bounded by one deadline.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/process.h"

namespace tarnfold {

// Anonymous pages that an unbounded capture reads into. Growing moves the
// pages instead of copying them (mremap), and nothing is filled in advance,
// so every byte of the output is written once by read() and copied once, into
// the text handed back; a string grown by doubling copied and zero-filled the
// whole output again at every step and kept up to twice its size.
class pageBuffer {
 public:
  pageBuffer() = default;
  pageBuffer(const pageBuffer&) = delete;
  pageBuffer& operator=(const pageBuffer&) = delete;
  ~pageBuffer();

  // Room for at least `room` more bytes after the `used` ones.
  bool makeRoom(size_t used, size_t room);
  char* data() const { return base_; }
  size_t capacity() const { return capacity_; }
  // Copies the first `used` bytes into a text of exactly that size and gives
  // the pages back.
  std::string take(size_t used);

 private:
  char* base_ = nullptr;
  size_t capacity_ = 0;
};

// Collects what one pipe delivers: everything (unbounded) into pages that
// grow without copying, or a head and a tail of it (bounded), the bytes left
// out between them counted in a line of their own.
class outputSink {
 public:
  outputSink() = default;
  outputSink(size_t head, size_t tail) : bounded_(true), head_(head), tail_(tail) {}
  outputSink(const outputSink&) = delete;
  outputSink& operator=(const outputSink&) = delete;

  // One read(); its result as read() gives it.
  ssize_t readFrom(int fd);
  // What has been collected; the sink is empty afterwards.
  std::string take();

 private:
  void keep(const char* p, size_t n);
  void trimTail(size_t keepBytes);

  bool bounded_ = false;
  size_t head_ = 0;
  size_t tail_ = 0;
  pageBuffer pages_;  // unbounded: everything
  size_t used_ = 0;
  std::string data_;  // bounded: the head
  std::string tailData_;
  size_t dropped_ = 0;
};

// How a captured run ended.
struct captured {
  failure StartFailure;  // the child could not be started
  failure ReadFailure;   // poll itself failed; the child has been killed
  int WaitStatus = 0;
  bool KilledAtDeadline = false;
  // Every pipe reached end of file. False when the deadline came first:
  // the child still ran, or something it left behind (a grandchild that
  // inherited a pipe) held one open.
  bool OutputComplete = false;
};

class outputCapture {
 public:
  outputCapture() = default;
  outputCapture(const outputCapture&) = delete;
  outputCapture& operator=(const outputCapture&) = delete;

  // A pipe whose write end becomes each of the child's descriptors
  // `childFds` (1, 2 or 3: standard output, standard error, or the
  // descriptor a dialog writes its answer to), read into `sink`, which must
  // outlive run(). False, with errno set, when the pipe cannot be made.
  bool addPipe(outputSink& sink, std::initializer_list<int> childFds);

  // Starts `launch` with the pipes in place of the descriptors they were
  // added for, reads them until end of file on all of them or the deadline, and
  // reaps the child, killing it when it is still running at the deadline.
  // Nothing that holds a pipe open can extend the run past the deadline;
  // time_point::max() sets none. Every pipe is closed on return, started or
  // not.
  captured run(spawnSpec launch, std::chrono::steady_clock::time_point deadline);

 private:
  struct pipeToRead {
    uniqueFd Read;
    uniqueFd Write;  // the program's copy, until the child has started
    outputSink* Sink;
    std::vector<int> ChildFds;
  };
  std::vector<pipeToRead> pipes_;
};

}  // namespace tarnfold

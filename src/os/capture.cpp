#include "os/capture.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "os/poll.h"

namespace tarnfold {

namespace {

using clock = std::chrono::steady_clock;

constexpr size_t readChunk = 64 * 1024;

// A large output is first touched in huge pages where the system allows
// them: one fault per 2 MiB instead of one per 4 KiB, and faults were most
// of the cost of a large capture.
constexpr size_t hugeFrom = 4 * 1024 * 1024;
constexpr std::uintptr_t pageSize = 4096;

}  // namespace

pageBuffer::~pageBuffer() {
  if (base_ != nullptr) ::munmap(base_, capacity_);
}

bool pageBuffer::makeRoom(size_t used, size_t room) {
  if (capacity_ - used >= room) return true;
  size_t want = std::max(capacity_ * 2, used + room);
  void* p = base_ == nullptr
                ? ::mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                : ::mremap(base_, capacity_, want, MREMAP_MAYMOVE);
  if (p == MAP_FAILED) return false;
  base_ = static_cast<char*>(p);
  capacity_ = want;
  if (capacity_ >= hugeFrom) ::madvise(base_, capacity_, MADV_HUGEPAGE);
  return true;
}

// Each copied piece is handed back to the system at once, so that the output
// is held about once, not twice, while it moves.
std::string pageBuffer::take(size_t used) {
  std::string text;
  text.reserve(used);
  if (used >= hugeFrom) {
    // The text's buffer too (a hint about the whole pages inside memory
    // this text owns; the allocator gives them back as usual).
    const auto begin =
        (reinterpret_cast<std::uintptr_t>(text.data()) + pageSize - 1) & ~(pageSize - 1);
    const auto end = (reinterpret_cast<std::uintptr_t>(text.data()) + used) & ~(pageSize - 1);
    if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
  }
  // Small pieces keep the overlap small: at most one piece is held twice.
  // (A piece of a huge page goes back by splitting it; measured, that
  // costs no more than giving back whole huge pages.)
  constexpr size_t piece = 256 * 1024;  // a multiple of the page size
  for (size_t at = 0; at < used; at += piece) {
    const size_t n = std::min(piece, used - at);
    text.append(base_ + at, n);
    if (n == piece) ::madvise(base_ + at, piece, MADV_DONTNEED);
  }
  if (base_ != nullptr) ::munmap(base_, capacity_);
  base_ = nullptr;
  capacity_ = 0;
  return text;
}

ssize_t outputSink::readFrom(int fd) {
  if (!bounded_) {
    if (!pages_.makeRoom(used_, readChunk)) {
      errno = ENOMEM;
      return -1;
    }
    ssize_t n = ::read(fd, pages_.data() + used_, pages_.capacity() - used_);
    if (n > 0) used_ += static_cast<size_t>(n);
    return n;
  }
  char chunk[readChunk];
  ssize_t n = ::read(fd, chunk, sizeof chunk);
  if (n > 0) keep(chunk, static_cast<size_t>(n));
  return n;
}

std::string outputSink::take() {
  if (!bounded_) {
    std::string text = pages_.take(used_);
    used_ = 0;
    return text;
  }
  trimTail(tail_);
  if (dropped_ == 0) return data_ + tailData_;
  return data_ + "\n[... " + std::to_string(dropped_) + " bytes left out ...]\n" + tailData_;
}

void outputSink::keep(const char* p, size_t n) {
  size_t toHead = std::min(n, head_ - data_.size());
  data_.append(p, toHead);
  tailData_.append(p + toHead, n - toHead);
  // Trimming only once the tail holds twice its share keeps the cost O(1)
  // per byte.
  if (tailData_.size() > 2 * tail_) trimTail(tail_);
}

void outputSink::trimTail(size_t keepBytes) {
  if (tailData_.size() <= keepBytes) return;
  size_t excess = tailData_.size() - keepBytes;
  tailData_.erase(0, excess);
  dropped_ += excess;
}

bool outputCapture::addPipe(outputSink& sink, std::initializer_list<int> childFds) {
  std::optional<pipePair> pipe = makePipe();
  if (!pipe) return false;
  pipes_.push_back({std::move(pipe->Read), std::move(pipe->Write), &sink, childFds});
  return true;
}

namespace {

enum class readEnd { endOfFile, deadline, failed };

// A read end and where its bytes go. A read end that fails is closed at
// once, so that the child's writes fail too instead of filling the pipe.
struct pipeReading {
  uniqueFd* Fd;
  outputSink* Sink;
};

// Reads every pipe until end of file on all of them or the deadline.
readEnd readAll(std::vector<pipeReading>& pipes, clock::time_point deadline) {
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    for (const pipeReading& p : pipes) {
      if (*p.Fd) fds.push_back({p.Fd->get(), POLLIN, 0});
    }
    if (fds.empty()) return readEnd::endOfFile;
    // Checked here, not left to the poll's last look: a child that keeps
    // writing would otherwise be read from for ever once the deadline passed.
    if (clock::now() >= deadline) return readEnd::deadline;
    pollEnd woke = pollUntil(fds, deadline);
    if (woke == pollEnd::failed) return readEnd::failed;
    if (woke == pollEnd::deadline) return readEnd::deadline;
    for (const pollfd& ready : fds) {
      if (ready.revents == 0) continue;
      for (pipeReading& p : pipes) {
        if (p.Fd->get() != ready.fd) continue;
        ssize_t r = p.Sink->readFrom(ready.fd);
        if (r == 0 || (r < 0 && errno != EINTR && errno != EAGAIN)) p.Fd->reset();
      }
    }
  }
}

}  // namespace

captured outputCapture::run(spawnSpec launch, clock::time_point deadline) {
  // Whatever happens below, no pipe outlives the run.
  std::vector<pipeToRead> pipes = std::move(pipes_);
  pipes_.clear();
  captured c;
  for (const pipeToRead& p : pipes) {
    for (int fd : p.ChildFds) {
      if (fd == 1) launch.Stdout = p.Write.get();
      if (fd == 2) launch.Stderr = p.Write.get();
      if (fd == 3) launch.Fd3 = p.Write.get();
    }
  }
  result<childProcess> child = spawnChild(launch);
  // The program's copies of the write ends go now, or end of file never
  // comes: the child holds its own.
  for (pipeToRead& p : pipes) p.Write.reset();
  if (!child) {
    c.StartFailure = child.error();
    return c;
  }

  std::vector<pipeReading> reading;
  reading.reserve(pipes.size());
  for (pipeToRead& p : pipes) reading.push_back({&p.Read, p.Sink});
  readEnd end = readAll(reading, deadline);
  if (end == readEnd::failed) {
    c.ReadFailure = failureInfo{.Text = "reading output: " + systemErrorText(errno), .Ran = true};
    child->kill();
    c.WaitStatus = child->wait();
    return c;
  }
  std::optional<int> status;
  if (end == readEnd::endOfFile) {
    c.OutputComplete = true;
    // All output is in; the child may still be running with its output closed.
    status = child->waitUntil(deadline);
  } else {
    // The deadline has passed: either the child itself is still running, or
    // it has ended and something it left behind holds the pipe. Nothing waits
    // for end of file from here on.
    status = child->tryWait();
  }
  if (!status) {
    child->kill();
    status = child->wait();
    c.KilledAtDeadline = true;
  }
  c.WaitStatus = *status;
  return c;
}

}  // namespace tarnfold

#include "os/watches.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "os/actionlog.h"

namespace tarnfold {

namespace {

struct entry {
  long ID;
  std::string Name;
};

// Only a handful at once: one request, or a bulk run's guests.
std::vector<entry>& entries() {
  static std::vector<entry> list;
  return list;
}

void drop(long id) {
  auto& list = entries();
  list.erase(std::remove_if(list.begin(), list.end(), [id](const entry& e) { return e.ID == id; }),
             list.end());
}

}  // namespace

watchedTask::watchedTask(std::string name) {
  static long next = 0;
  id_ = ++next;
  entries().push_back({id_, std::move(name)});
}

watchedTask::watchedTask(watchedTask&& o) noexcept : id_(std::exchange(o.id_, 0)) {}

watchedTask& watchedTask::operator=(watchedTask&& o) noexcept {
  if (this != &o) {
    settle();
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

watchedTask::~watchedTask() { settle(); }

void watchedTask::rename(std::string name) const {
  for (entry& e : entries())
    if (e.ID == id_ && id_ != 0) e.Name = std::move(name);
}

void watchedTask::settle() const {
  if (id_ != 0) drop(id_);
}

void settleWatched(const std::string& name) {
  auto& list = entries();
  list.erase(
      std::remove_if(list.begin(), list.end(), [&name](const entry& e) { return e.Name == name; }),
      list.end());
}

void logLeftRunning(const std::string& name) {
  logAction("task: %s still running, no longer followed", name);
}

void logWatchesLeftRunning() {
  // Taken out first: logging passes through no checkpoint today, but the
  // list must not change under the loop if it ever does.
  std::vector<entry> left = std::exchange(entries(), {});
  std::vector<std::string> said;
  for (const entry& e : left) {
    if (std::find(said.begin(), said.end(), e.Name) != said.end()) continue;
    said.push_back(e.Name);
    logLeftRunning(e.Name);
  }
}

}  // namespace tarnfold

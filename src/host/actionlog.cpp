#include "host/actionlog.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

namespace tarnfold {

std::string rfc3339(std::time_t t) {
  struct tm local {};
  if (::localtime_r(&t, &local) == nullptr) return "0000-00-00T00:00:00Z";
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &local);
  long offset = local.tm_gmtoff;
  if (offset == 0) return std::string(stamp) + "Z";
  char zone[48];
  long minutes = std::labs(offset) / 60;
  std::snprintf(zone, sizeof zone, "%c%02ld:%02ld", offset < 0 ? '-' : '+', minutes / 60,
                minutes % 60);
  return std::string(stamp) + zone;
}

void logMessage(const std::string& message) {
  // Opened anew for every event and written in one write, so that several
  // instances on one node interleave only whole lines. A newly created file
  // is readable by root alone: it records what was done to the cluster.
  int fd = ::open(actionLogPath, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  std::string line = rfc3339(std::time(nullptr)) + " " + message + "\n";
  ssize_t ignored = ::write(fd, line.data(), line.size());
  (void)ignored;
  ::close(fd);
}

}  // namespace tarnfold

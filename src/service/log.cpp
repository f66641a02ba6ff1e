#include "service/log.hpp"

#include <cstdio>
#include <ctime>
#include <string>

namespace tavlo::service {

void logLine(std::string_view message) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &local);
  // One write per line, so that lines from different threads never interleave.
  std::string line(stamp, n);
  line.append(message);
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace tavlo::service

// Preloaded into a client (LD_PRELOAD, natively or under Wine), moves its wall clock: every
// reading of the wall clock is shifted by the whole seconds written in the file
// $FERROW_CLOCK_FILE ("+185"), read anew at each reading, so that a test moves the clock of
// a running program by replacing the file. The monotonic clocks keep real time.
//
// Each reading parses the file into a value of its own: threads that read the clock while
// it moves see the old shift or the new one, never a mixture. (A preloaded clock that
// parses its setting into shared state lets a thread see the shift it is resetting to while
// another parses: under Wine, where Sleep measures its end on the wall clock, such a
// reading set back by the shift made a 1 ms sleep last the whole shift.)
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {

using ClockGettime = int (*)(clockid_t, timespec*);

ClockGettime RealClockGettime() {
  static const auto real = reinterpret_cast<ClockGettime>(dlsym(RTLD_NEXT, "clock_gettime"));
  return real;
}

// The shift in seconds; 0 while the file is missing or unreadable.
long Shift() {
  const char* path = std::getenv("FERROW_CLOCK_FILE");
  if (path == nullptr) return 0;
  const int saved = errno;  // the caller's errno is left as it was
  long shift = 0;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[32] = {};
    if (read(fd, text, sizeof text - 1) > 0) shift = std::strtol(text, nullptr, 10);
    close(fd);
  }
  errno = saved;
  return shift;
}

bool IsWallClock(clockid_t id) {
  return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE;
}

}  // namespace

extern "C" int clock_gettime(clockid_t id, timespec* now) noexcept {
  const int result = RealClockGettime()(id, now);
  if (result == 0 && IsWallClock(id)) now->tv_sec += Shift();
  return result;
}

extern "C" int gettimeofday(timeval* __restrict now, void* __restrict) noexcept {
  timespec wall{};
  if (clock_gettime(CLOCK_REALTIME, &wall) != 0) return -1;
  now->tv_sec = wall.tv_sec;
  now->tv_usec = wall.tv_nsec / 1000;
  return 0;
}

extern "C" time_t time(time_t* out) noexcept {
  timespec wall{};
  clock_gettime(CLOCK_REALTIME, &wall);
  if (out != nullptr) *out = wall.tv_sec;
  return wall.tv_sec;
}

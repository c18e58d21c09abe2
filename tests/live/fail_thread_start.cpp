// Preloaded into the program by a live test: its first thread start fails the way an allocation
// failure inside std::thread does, by throwing std::bad_alloc out of pthread_create. Later
// starts go through. Every start, failed or not, adds a line to the file named by
// FAIL_THREAD_START_LOG ("failed" or "started"), so the test knows when the first one came and
// how many followed.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string_view>

namespace {
void Record(std::string_view line) {
  const char* path = std::getenv("FAIL_THREAD_START_LOG");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const auto written = write(fd, line.data(), line.size());
  close(fd);
}
}  // namespace

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  static std::atomic<bool> failed{false};
  if (!failed.exchange(true)) {
    Record("failed\n");
    throw std::bad_alloc();
  }
  Record("started\n");
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, arg);
}

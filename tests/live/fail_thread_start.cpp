// Preloaded into the program by a live test: its first thread start fails the way an allocation
// failure inside std::thread does, by throwing std::bad_alloc out of pthread_create. Later
// starts go through. It creates the file named by FAIL_THREAD_START_MARK as it fails, so the
// test knows when.
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>

#include <atomic>
#include <new>

extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
  static std::atomic<bool> failed{false};
  if (!failed.exchange(true)) {
    if (const char* mark = std::getenv("FAIL_THREAD_START_MARK")) {
      const int fd = open(mark, O_WRONLY | O_CREAT, 0600);
      if (fd >= 0) close(fd);
    }
    throw std::bad_alloc();
  }
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto next = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
  return next(thread, attr, start, arg);
}

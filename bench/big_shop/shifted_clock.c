// The wall clock of a program moved by an offset its driver sets while it runs, loaded with
// LD_PRELOAD: the previous release's program, which reads the time only from the system, sells a
// year's trading days in an hour of making a shop. The offset (signed nanoseconds, one 64-bit
// word) is read from the file SHIFTED_CLOCK_FILE names, mapped shared, at every call; without it
// the clock is the system's. Only the wall clock moves: the steady clock a program times its waits
// by is left as it is, and a wait until a wall-clock time is moved back by the same offset, so a
// wait for "in five seconds" still takes five.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/mman.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

static const volatile int64_t* shifted_offset_word(void) {
  static const volatile int64_t* word = NULL;
  static int tried = 0;
  if (!__atomic_load_n(&tried, __ATOMIC_ACQUIRE)) {
    const char* path = getenv("SHIFTED_CLOCK_FILE");
    if (path) {
      const int fd = open(path, O_RDONLY | O_CLOEXEC);
      if (fd >= 0) {
        void* map = mmap(NULL, sizeof(int64_t), PROT_READ, MAP_SHARED, fd, 0);
        close(fd);
        if (map != MAP_FAILED) __atomic_store_n(&word, (const volatile int64_t*)map, __ATOMIC_RELEASE);
      }
    }
    __atomic_store_n(&tried, 1, __ATOMIC_RELEASE);
  }
  return __atomic_load_n(&word, __ATOMIC_ACQUIRE);
}

static int64_t shifted_offset(void) {
  const volatile int64_t* word = shifted_offset_word();
  return word ? __atomic_load_n(word, __ATOMIC_RELAXED) : 0;
}

static int is_wall(clockid_t id) { return id == CLOCK_REALTIME || id == CLOCK_REALTIME_COARSE; }

static void shift_by(struct timespec* t, int64_t ns) {
  int64_t total = (int64_t)t->tv_nsec + ns % 1000000000LL;
  t->tv_sec += (time_t)(ns / 1000000000LL + total / 1000000000LL);
  total %= 1000000000LL;
  if (total < 0) {
    total += 1000000000LL;
    t->tv_sec -= 1;
  }
  t->tv_nsec = (long)total;
}

int clock_gettime(clockid_t id, struct timespec* t) {
  static int (*real)(clockid_t, struct timespec*) = NULL;
  if (!real) real = (int (*)(clockid_t, struct timespec*))dlsym(RTLD_NEXT, "clock_gettime");
  const int r = real(id, t);
  if (r == 0 && is_wall(id)) shift_by(t, shifted_offset());
  return r;
}

int gettimeofday(struct timeval* restrict tv, void* restrict tz) {
  static int (*real)(struct timeval*, void*) = NULL;
  if (!real) real = (int (*)(struct timeval*, void*))dlsym(RTLD_NEXT, "gettimeofday");
  const int r = real(tv, tz);
  if (r == 0) {
    struct timespec t = {tv->tv_sec, tv->tv_usec * 1000};
    shift_by(&t, shifted_offset());
    tv->tv_sec = t.tv_sec;
    tv->tv_usec = t.tv_nsec / 1000;
  }
  return r;
}

time_t time(time_t* out) {
  struct timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  if (out) *out = t.tv_sec;
  return t.tv_sec;
}

int pthread_cond_timedwait(pthread_cond_t* restrict c, pthread_mutex_t* restrict m, const struct timespec* restrict at) {
  static int (*real)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*) = NULL;
  if (!real) real = (int (*)(pthread_cond_t*, pthread_mutex_t*, const struct timespec*))dlsym(RTLD_NEXT, "pthread_cond_timedwait");
  // The conditions the program waits on by the wall clock are made without a clock of their own.
  struct timespec back = *at;
  shift_by(&back, -shifted_offset());
  return real(c, m, &back);
}

int pthread_cond_clockwait(pthread_cond_t* restrict c, pthread_mutex_t* restrict m, clockid_t id,
                           const struct timespec* restrict at) {
  static int (*real)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*) = NULL;
  if (!real) {
    real = (int (*)(pthread_cond_t*, pthread_mutex_t*, clockid_t, const struct timespec*))dlsym(RTLD_NEXT,
                                                                                                "pthread_cond_clockwait");
  }
  struct timespec back = *at;
  if (is_wall(id)) shift_by(&back, -shifted_offset());
  return real(c, m, id, &back);
}

// A lock that sleeps when it must wait: a file's cache lock may be held
// across a long write-back. Internal to kernel/.
// (std::mutex is missing from some Windows toolchains.)
//
// On Linux it is a word of our own: taking and dropping it free is one
// locked instruction each, and a thread that finds it held spins briefly,
// as the sections it guards are mostly a copy, then sleeps on the word.
#ifndef QVF_KRNLOCK_H
#define QVF_KRNLOCK_H

#if defined(_WIN32)
#include <windows.h>
#elif defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#else
#include <pthread.h>
#endif

namespace krn {

struct Mutex {
#if defined(_WIN32)
  SRWLOCK lock = SRWLOCK_INIT;
#elif defined(__linux__)
  std::atomic<int> word{0};  // 0 free, 1 held, 2 held with a sleeper
#else
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
#endif
};

#if defined(__linux__) && !defined(_WIN32)
void lockMutexSlow(Mutex* m);

inline void lockMutex(Mutex* m) {
  int free = 0;
  if (m->word.compare_exchange_strong(free, 1, std::memory_order_acquire,
                                      std::memory_order_relaxed)) {
    return;
  }
  lockMutexSlow(m);
}

inline void unlockMutex(Mutex* m) {
  if (m->word.exchange(0, std::memory_order_release) == 2) {
    syscall(SYS_futex, reinterpret_cast<int*>(&m->word), FUTEX_WAKE_PRIVATE, 1, nullptr,
            nullptr, 0);
  }
}
#else
inline void lockMutex(Mutex* m) {
#if defined(_WIN32)
  AcquireSRWLockExclusive(&m->lock);
#else
  pthread_mutex_lock(&m->lock);
#endif
}

inline void unlockMutex(Mutex* m) {
#if defined(_WIN32)
  ReleaseSRWLockExclusive(&m->lock);
#else
  pthread_mutex_unlock(&m->lock);
#endif
}
#endif

struct MutexHold {
  explicit MutexHold(Mutex* m) : m_(m) { lockMutex(m_); }
  ~MutexHold() { unlockMutex(m_); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  Mutex* m_;
};

}  // namespace krn

#endif

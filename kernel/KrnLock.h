// A lock that sleeps when it must wait: a file's cache lock may be held
// across a long write-back. Internal to kernel/.
// (std::mutex is missing from some Windows toolchains.)
#ifndef QVF_KRNLOCK_H
#define QVF_KRNLOCK_H

#if defined(_WIN32)
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace krn {

struct Mutex {
#if defined(_WIN32)
  SRWLOCK lock = SRWLOCK_INIT;
#else
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
#endif
};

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

struct MutexHold {
  explicit MutexHold(Mutex* m) : m_(m) { lockMutex(m_); }
  ~MutexHold() { unlockMutex(m_); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;
  Mutex* m_;
};

}  // namespace krn

#endif

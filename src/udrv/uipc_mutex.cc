/* Thin wrappers of the platform mutex. Their one user serialises sends on the control
 * socket. */
#include "udrv/uipc.h"

#include <stdio.h>
#include <string.h>

// The default attributes do not make the mutex recursive, so a thread must not lock it again while
// holding it.
int init_mutex(tMUTEX *p_mutex) {
  int r = pthread_mutex_init(p_mutex, NULL);
  if (r != 0)
    fprintf(stderr, "init_mutex pthread_mutex_init failed Reason: %s\n", strerror(r));
  return r;
}

// Must not be called while the mutex is held. Any failure becomes -1, whereas the other wrappers
// return the pthread error number.
int delete_mutex(tMUTEX *p_mutex) {
  int r = pthread_mutex_destroy(p_mutex);
  if (r != 0) {
    fprintf(stderr, "delete_mutex pthread_mutex_destroy failure while destroying Reason: %s\n",
            strerror(r));
    return -1;
  }
  return 0;
}

// A nonzero result means the mutex was not taken, so the caller must not unlock it.
int lock_mutex(tMUTEX *p_mutex) {
  int r = pthread_mutex_lock(p_mutex);
  if (r != 0)
    fprintf(stderr, "lock_mutex pthread_mutex_lock failure Reason: %s\n", strerror(r));
  return r;
}

int unlock_mutex(tMUTEX *p_mutex) {
  int r = pthread_mutex_unlock(p_mutex);
  if (r != 0)
    fprintf(stderr, "unlock_mutex pthread_mutex_unlock failure Reason: %s\n", strerror(r));
  return r;
}

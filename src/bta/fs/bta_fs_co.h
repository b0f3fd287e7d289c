/* File-system call-outs: the platform's file access for the application layer. Slow
 * operations answer through the call-ins of bta_fs_ci.h; quick ones return their status. */
#ifndef BTA_FS_CO_H
#define BTA_FS_CO_H

#include "bta/fs/bta_fs_ci.h"

/* Open flags of the modules. */
#define BTA_FS_O_RDONLY 0x0000
#define BTA_FS_O_WRONLY 0x0001
#define BTA_FS_O_RDWR 0x0002
#define BTA_FS_O_CREAT 0x0100
#define BTA_FS_O_EXCL 0x0200
#define BTA_FS_O_TRUNC 0x1000

void bta_fs_co_open(const char *p_path, int oflags, UINT32 size, UINT16 evt, UINT8 app_id);
tBTA_FS_CO_STATUS bta_fs_co_close(int fd, UINT8 app_id);
void bta_fs_co_seek(int fd, INT32 offset, INT16 origin, UINT8 app_id);
void bta_fs_co_read(int fd, UINT8 *p_buf, UINT16 nbytes, UINT16 evt, UINT8 ssn, UINT8 app_id);

#endif /* BTA_FS_CO_H */

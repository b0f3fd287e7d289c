/* POSIX file calls for the server modules' own files: the application layer's open flags are
 * translated to POSIX ones and the access test answers in server status codes. */
#ifndef ZIVO_SV_FS_H
#define ZIVO_SV_FS_H

#include <stddef.h>

#include "include/data_types.h"
#include "server/sys/zivo_status.h"

/* Results of zivo_sv_fs_access besides ZIVO_SUCCESS. */
#define ZIVO_SV_FS_EACCES 600
#define ZIVO_SV_FS_FAIL 601

/* Access modes of zivo_sv_fs_access. */
#define ZIVO_SV_FS_ACC_EXIST 0
#define ZIVO_SV_FS_ACC_READ 1
#define ZIVO_SV_FS_ACC_RDWR 2

/* The application layer's open flags (the same values as BTA_FS_O_*), taken by the open calls
 * below. */
#define ZIVO_SV_FS_O_RDONLY 0x0000
#define ZIVO_SV_FS_O_WRONLY 0x0001
#define ZIVO_SV_FS_O_RDWR 0x0002
#define ZIVO_SV_FS_O_CREAT 0x0100
#define ZIVO_SV_FS_O_EXCL 0x0200
#define ZIVO_SV_FS_O_TRUNC 0x1000

/* Files the daemon creates hold keys and caches: owner only. */
#define ZIVO_SV_FS_CREATE_MODE 0600

tZIVO_STATUS zivo_sv_fs_access(const char *p_path, UINT16 mode, BOOLEAN *p_is_dir);
int zivo_sv_fs_convert_bta_oflags(int bta_oflags);
/* Opens a regular file with the converted flags, never following a symbolic link at the last
 * component and never blocking in the open; created files get mode 0600. Anything that is not
 * a regular file (a folder: EISDIR; a FIFO, socket or device: EINVAL) is closed and refused
 * with -1. */
int zivo_sv_fs_open(const char *p_path, int oflags);
/* As zivo_sv_fs_open, for files that hold keys: only a regular file of the daemon's user is
 * accepted (anything else is closed and refused with -1), and one of another mode is set to
 * 0600 first. */
int zivo_sv_fs_open_private(const char *p_path, int oflags);
int zivo_sv_fs_read(int fd, void *buffer, int size);
int zivo_sv_fs_write(int fd, const void *buffer, int size);
int zivo_sv_fs_close(int fd);
void zivo_sv_fs_lseek(UINT32 fd, INT32 offset, INT16 origin);

/* The path of a file a client names inside a service's own folder (<prefix><folder>/, made
 * 0700 at first use): the name must be relative, without "..", and lead to a file that stays
 * inside the folder once links are followed. FALSE (nothing written) otherwise. */
BOOLEAN zivo_sv_fs_service_file(const char *p_folder, const char *p_name, char *p_path,
                                size_t size);
/* The same for a file to be written, which need not exist yet: then its folder (inside the
 * service's folder once links are followed) must, and nothing may stand at its name. */
BOOLEAN zivo_sv_fs_service_new_file(const char *p_folder, const char *p_name, char *p_path,
                                    size_t size);

#endif /* ZIVO_SV_FS_H */

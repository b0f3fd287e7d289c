/* File call-outs of the message streams, in the caller's thread. */
#ifndef BTA_MA_CO_H
#define BTA_MA_CO_H

#include "include/data_types.h"

/* Opens with the application layer's open flags (BTA_FS_O_*): a created file is the owner's
 * alone and a symbolic link at the last component is refused. -1 on failure. */
int bta_ma_co_open(const char *p_path, int oflags);
int bta_ma_co_read(int fd, void *p_buf, UINT16 count);
int bta_ma_co_write(int fd, const void *p_buf, UINT16 count);
void bta_ma_co_close(int fd);

#endif /* BTA_MA_CO_H */

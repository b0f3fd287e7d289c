/* Receiving an object into a new file: the object arrives in a file of the receiver's own
 * naming, created exclusively in the folder of the file it is meant for (its target), and takes
 * the target's name only once the whole object has arrived. A transfer that fails removes only
 * the new file, so a file the target names is never truncated or destroyed by a transfer that
 * does not complete. */
#ifndef BTA_FS_API_H
#define BTA_FS_API_H

#include "include/bt_types.h"

/* The room a new file's path takes beyond its folder's: the separator, its name
 * (".xxxxxxxx.part") and the terminator. */
#define BTA_FS_NEW_NAME_LEN 16
/* The size of a buffer that holds the new file's path of any target of up to `max_path`
 * characters. */
#define BTA_FS_NEW_PATH_SIZE(max_path) ((UINT16)((max_path) + 1 + BTA_FS_NEW_NAME_LEN))

/* Names a new file beside `p_target` in `p_new` (`new_size` bytes) and opens it with exclusive
 * create; the open's answer comes as the call-in of `evt`. FALSE, with nothing opened, when the
 * target cannot be replaced (it is a folder or a symbolic link) or the name does not fit. */
BOOLEAN bta_fs_new_file_start(const char *p_target, char *p_new, UINT16 new_size, UINT32 size,
                              UINT16 evt, UINT8 app_id);

/* Ends a transfer into the closed new file `p_new`: with `whole` set it takes the place of
 * `p_target` (TRUE when it did); otherwise, or when it cannot, it is removed (FALSE). */
BOOLEAN bta_fs_new_file_end(const char *p_new, const char *p_target, BOOLEAN whole, UINT8 app_id);

#endif /* BTA_FS_API_H */

/* Limits of names and paths for the file-system call-outs and their callers. */
#include "bta/fs/bta_fs_co.h"

const tBTA_FS_CFG bta_fs_cfg = {
    300, /* max_file_len */
    500, /* max_path_len */
    '/', /* path_separator */
};

const tBTA_FS_CFG *p_bta_fs_cfg = &bta_fs_cfg;

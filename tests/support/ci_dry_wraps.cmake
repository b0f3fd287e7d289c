# The file-system call-ins and GOEP's file answers that tests/support/ci_dry.cc runs with the pools dry on demand.
set(CI_DRY_WRAPS
  -Wl,--wrap=_Z14bta_fs_ci_openitjt
  -Wl,--wrap=_Z14bta_fs_ci_readittt
  -Wl,--wrap=_Z15bta_fs_ci_writeitt
  -Wl,--wrap=_Z16bta_fs_ci_actiontt
  -Wl,--wrap=_Z18bta_fs_ci_direntrytt
  -Wl,--wrap=_Z12GOEP_OpenRspitjt
  -Wl,--wrap=_Z12GOEP_ReadRspittt
  -Wl,--wrap=_Z13GOEP_WriteRspitt
  -Wl,--wrap=_Z16GOEP_DirentryRsptt)

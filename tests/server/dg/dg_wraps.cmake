# The link-level replacements of dg_data_fakes.cc: RFCOMM's port read, write and error
# clearing, the stack task's execute-callback, the service's receive-ready call-in, link
# look-up and read by link, and the server task's IPC forwarder.
set(DG_DATA_WRAPS
  -Wl,--wrap=_Z9PORT_ReadtPP6BT_HDR
  -Wl,--wrap=_Z10PORT_WritetP6BT_HDR
  -Wl,--wrap=_Z15PORT_ClearErrortPtP12tPORT_STATUS
  -Wl,--wrap=_Z21bta_dmexecutecallbackPFvPvES_
  -Wl,--wrap=_Z18bta_dg_ci_rx_readyj
  -Wl,--wrap=_Z16bta_dg_link_portj
  -Wl,--wrap=_Z16bta_dg_link_readjPP6BT_HDR
  -Wl,--wrap=_Z20zivo_sv_uipc_forwardjthPvt)

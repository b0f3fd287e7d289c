# RFCOMM's port functions as the OBEX engine calls them, replaced at link level by the fake
# port pair of obx_ports.cc (the unit tests and the fuzz target); and the server machine's
# entry, logged there before it runs.
set(OBX_PORT_WRAPS
  -Wl,--wrap=_Z23RFCOMM_CreateConnectionthhtPhPtPFvjtE
  -Wl,--wrap=_Z23RFCOMM_RemoveConnectiont
  -Wl,--wrap=_Z21PORT_SetEventCallbacktPFvjtE
  -Wl,--wrap=_Z17PORT_SetEventMasktj
  -Wl,--wrap=_Z20PORT_CheckConnectiontPhPt
  -Wl,--wrap=_Z13PORT_ReadDatatPctPt
  -Wl,--wrap=_Z14PORT_WriteDatatPctPt
  -Wl,--wrap=_Z16PORT_FlowControlth
  -Wl,--wrap=_Z19RFCOMM_RemoveServert
  -Wl,--wrap=_Z13obx_ssm_eventP15tOBX_SR_SESS_CBhP6BT_HDR)

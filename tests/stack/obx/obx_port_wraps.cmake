# RFCOMM's port functions and L2CAP's channel functions (with the security check) as the OBEX
# engine calls them, replaced at link level by the fakes of obx_ports.cc (the unit tests and the
# fuzz target); and the two machines' entries, logged there before they run.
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
  -Wl,--wrap=_Z13obx_ssm_eventP15tOBX_SR_SESS_CBhP6BT_HDR
  -Wl,--wrap=_Z13obx_csm_eventP10tOBX_CL_CBhP6BT_HDR
  -Wl,--wrap=_Z13L2CA_RegistertP16tL2CAP_APPL_INFO
  -Wl,--wrap=_Z15L2CA_Deregistert
  -Wl,--wrap=_Z19L2CA_ErtmConnectReqtPhP16tL2CAP_ERTM_INFO
  -Wl,--wrap=_Z19L2CA_ErtmConnectRspPhhtttP16tL2CAP_ERTM_INFO
  -Wl,--wrap=_Z14L2CA_ConfigReqtP15tL2CAP_CFG_INFO
  -Wl,--wrap=_Z14L2CA_ConfigRsptP15tL2CAP_CFG_INFO
  -Wl,--wrap=_Z18L2CA_DisconnectReqt
  -Wl,--wrap=_Z18L2CA_DisconnectRspt
  -Wl,--wrap=_Z14L2CA_DataWritetP6BT_HDR
  -Wl,--wrap=_Z16L2CA_FlowControlth
  -Wl,--wrap=_Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_)

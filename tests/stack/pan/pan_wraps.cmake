# The stack calls the PAN unit tests' link-level fakes replace (pan_fakes.cc).
set(PAN_FAKE_WRAPS
  -Wl,--wrap=_Z13L2CA_RegistertP16tL2CAP_APPL_INFO
  -Wl,--wrap=_Z15L2CA_Deregistert
  -Wl,--wrap=_Z15L2CA_ConnectReqtPh
  -Wl,--wrap=_Z15L2CA_ConnectRspPhhttt
  -Wl,--wrap=_Z14L2CA_ConfigReqtP15tL2CAP_CFG_INFO
  -Wl,--wrap=_Z14L2CA_ConfigRsptP15tL2CAP_CFG_INFO
  -Wl,--wrap=_Z18L2CA_DisconnectReqt
  -Wl,--wrap=_Z18L2CA_DisconnectRspt
  -Wl,--wrap=_Z14L2CA_DataWritetP6BT_HDR
  -Wl,--wrap=_Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_
  -Wl,--wrap=_Z22BTM_SetDiscoverabilityttt
  -Wl,--wrap=_Z21BTM_SetConnectabilityttt
)

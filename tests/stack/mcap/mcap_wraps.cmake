# The link-level replacements of MCAP's neighbours (mcap_fakes.cc): L2CAP, the security
# manager and the stack task's timer list. Used by the unit test and the fuzz target.
set(MCAP_WRAPS
  -Wl,--wrap=_Z13L2CA_RegistertP16tL2CAP_APPL_INFO
  -Wl,--wrap=_Z15L2CA_Deregistert
  -Wl,--wrap=_Z19L2CA_ErtmConnectReqtPhP16tL2CAP_ERTM_INFO
  -Wl,--wrap=_Z19L2CA_ErtmConnectRspPhhtttP16tL2CAP_ERTM_INFO
  -Wl,--wrap=_Z15L2CA_ConnectRspPhhttt
  -Wl,--wrap=_Z14L2CA_ConfigReqtP15tL2CAP_CFG_INFO
  -Wl,--wrap=_Z14L2CA_ConfigRsptP15tL2CAP_CFG_INFO
  -Wl,--wrap=_Z18L2CA_DisconnectReqt
  -Wl,--wrap=_Z18L2CA_DisconnectRspt
  -Wl,--wrap=_Z14L2CA_DataWritetP6BT_HDR
  -Wl,--wrap=_Z20BTM_SetSecurityLevelhPKchttjj
  -Wl,--wrap=_Z26btm_sec_clr_service_by_psmt
  -Wl,--wrap=_Z25btm_sec_mx_access_requestPhthjjPFvS_hPvhES0_
  -Wl,--wrap=_Z15btu_start_timerP14TIMER_LIST_ENTtj
  -Wl,--wrap=_Z14btu_stop_timerP14TIMER_LIST_ENT)

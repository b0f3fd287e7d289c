# The link-level replacements of the health module's neighbours (bta_hl_fakes.cc): the MCAP
# functions it calls, L2CAP's configuration read-out and what SDP asks of L2CAP, the security
# registration and the stack task's timer list, and the system manager's posting, UUID hook
# and buffer release.
set(BTA_HL_WRAPS
  -Wl,--wrap=_Z19MCA_GetL2CapChannelt
  -Wl,--wrap=_Z16MCA_CreateMdlRsphhthhPK13tMCA_CHNL_CFG
  -Wl,--wrap=_Z19MCA_ReconnectMdlRsphhthPK13tMCA_CHNL_CFG
  -Wl,--wrap=_Z21L2CA_GetCurrentConfigtPP15tL2CAP_CFG_INFOPhS1_S2_
  -Wl,--wrap=_Z13L2CA_RegistertP16tL2CAP_APPL_INFO
  -Wl,--wrap=_Z15L2CA_ConnectReqtPh
  -Wl,--wrap=_Z15L2CA_ConnectRspPhhttt
  -Wl,--wrap=_Z14L2CA_ConfigReqtP15tL2CAP_CFG_INFO
  -Wl,--wrap=_Z14L2CA_ConfigRsptP15tL2CAP_CFG_INFO
  -Wl,--wrap=_Z14L2CA_DataWritetP6BT_HDR
  -Wl,--wrap=_Z18L2CA_DisconnectReqt
  -Wl,--wrap=_Z18L2CA_DisconnectRspt
  -Wl,--wrap=_Z20BTM_SetSecurityLevelhPKchttjj
  -Wl,--wrap=_Z15btu_start_timerP14TIMER_LIST_ENTtj
  -Wl,--wrap=_Z14btu_stop_timerP14TIMER_LIST_ENT
  -Wl,--wrap=_Z16bta_sys_add_uuidt
  -Wl,--wrap=_Z15bta_sys_sendmsgPv
  -Wl,--wrap=_Z11utl_freebufPPv)

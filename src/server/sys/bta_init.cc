/* Trace levels of all layers, and the protocol layers initialised in the stack task. */
#include "server/sys/zivo_boot.h"

#include "disp/hcidisp.h"
#include "include/bt_trace.h"
#include "stack/vdp/vdp_api.h"

// Spreads trace levels to the layers and starts the protocol layers. Levels live in two places, a
// per-layer record and a few globals: ZEM_SetAllTrace overwrites both with one value and tells
// seven layers at once, while ZEM_InitTraceLevel later hands out the individual values from either
// place. The command line may change single levels between the two calls.
void ZEM_SetAllTrace(UINT8 level, tZIVO_TRACE_LEVEL *p) {
  UINT8 *p_field = (UINT8 *)p;
  // Filling byte by byte works because the record consists of UINT8 fields alone; a wider field
  // would get the level repeated in its bytes.
  for (size_t i = 0; i < sizeof(*p); i++) {
    p_field[i] = level;
  }
  appl_trace_level = level;
  hci_trace_level = level;
  l2c_trace_level = level;
  sdp_trace_level = level;
  rfc_trace_level = level;

  BTM_SetTraceLevel(level);
  SDP_SetTraceLevel(level);
  L2CA_SetTraceLevel(level);
  PORT_SetTraceLevel(level);
  MCA_SetTraceLevel(level);
  BNEP_SetTraceLevel(level);
  GATT_SetTraceLevel(level);

  // Level 0 also raises the global switch; a later layer option with a nonzero level lowers it
  // again in zem_parse_cmd_line.
  global_trace_disable = (level == BT_TRACE_LEVEL_NONE) ? TRUE : FALSE;
}

void ZEM_InitTraceLevel(tZIVO_TRACE_LEVEL *p) {
  zivo_trace_level_store(appl_trace_level, p->appl_trace_level);
  DispDiagSetStraceLevel(p->diag_trace_level);
  BTM_SetTraceLevel(p->btm_trace_level);
  // The SDP, L2CAP and RFCOMM levels come from the globals, since the command line writes them
  // there and not into the record.
  SDP_SetTraceLevel(sdp_trace_level);
  L2CA_SetTraceLevel(l2c_trace_level);
  APPL_TRACE_DEBUG("ZEM_InitTraceLevel: hci=%d app=%d btm=%d sdp=%d l2c=%d rfc=%d", hci_trace_level,
                   appl_trace_level, p->btm_trace_level, sdp_trace_level, l2c_trace_level,
                   rfc_trace_level);
  MCA_SetTraceLevel(p->mca_trace_level);
  PORT_SetTraceLevel(rfc_trace_level);
  OBX_SetTraceLevel(p->obex_trace_level);
  GAP_SetTraceLevel(p->gap_trace_level);
  DUN_SetTraceLevel(p->dun_trace_level);
  BNEP_SetTraceLevel(p->bnep_trace_level);
  PAN_SetTraceLevel(p->pan_trace_level);
  GOEP_SetTraceLevel(p->goep_trace_level);
  BIP_SetTraceLevel(p->bip_trace_level);
  OPP_SetTraceLevel(p->opp_trace_level);
  FTP_SetTraceLevel(p->ftp_trace_level);
  A2D_SetTraceLevel(p->a2d_trace_level);
  AVDT_SetTraceLevel(p->avdt_trace_level);
  VDP_SetTraceLevel(p->vdp_trace_level);
  AVRC_SetTraceLevel(p->avrc_trace_level);
  GATT_SetTraceLevel(p->gatt_trace_level);
  HID_HostSetTraceLevel(p->hid_trace_level);
  zivo_trace_level_store(hid_trace_level, p->hid_trace_level);
}

void ZEM_EnableProtocolTrace(BOOLEAN enable) {
  bt_trace_protocol_active = enable;
}

void ZEM_InitStack(void) {
  ZEM_QlmrInit();
  RFCOMM_Init();
  DUN_Init();
  OBX_Init();
  BIP_Init();
  BTA_BicInit();
  GOEP_Init();
  FTP_Init();
  OPP_Init();
  BNEP_Init();
  PAN_Init();
  A2D_Init();
  VDP_Init();
  AVRC_Init();
  GAP_Init();
  SAP_Init();
  HID_DevInit();
  HID_HostInit();
  MCA_Init();
}

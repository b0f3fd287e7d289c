/* Command line, boot and trace levels of the daemon, and the entry points of the layers that
 * the start-up calls. */
#ifndef ZIVO_BOOT_H
#define ZIVO_BOOT_H

#include "include/bt_types.h"
#include "hcis/hcisu.h"

/* The start-up's trace levels, one per layer. The HCI, L2CAP, SDP and RFCOMM levels are the
 * globals of bt_trace.h. */
typedef struct {
  UINT8 appl_trace_level;
  UINT8 tcs_trace_level;
  UINT8 obex_trace_level;
  UINT8 btm_trace_level;
  UINT8 gap_trace_level;
  UINT8 dun_trace_level;
  UINT8 bnep_trace_level;
  UINT8 goep_trace_level;
  UINT8 icp_trace_level;
  UINT8 hsp_trace_level;
  UINT8 hsp2_trace_level;
  UINT8 lap_trace_level;
  UINT8 sdap_trace_level;
  UINT8 spp_trace_level;
  UINT8 ctp_trace_level;
  UINT8 bpp_trace_level;
  UINT8 hcrp_trace_level;
  UINT8 ftp_trace_level;
  UINT8 opp_trace_level;
  UINT8 sync_trace_level;
  UINT8 btu_trace_level;
  UINT8 gki_trace_level;
  UINT8 pan_trace_level;
  UINT8 hfp_trace_level;
  UINT8 hid_trace_level;
  UINT8 bip_trace_level;
  UINT8 a2d_trace_level;
  UINT8 vdp_trace_level;
  UINT8 avdt_trace_level;
  UINT8 avct_trace_level;
  UINT8 avrc_trace_level;
  UINT8 mca_trace_level;
  UINT8 gatt_trace_level;
  UINT8 diag_trace_level;
} tZIVO_TRACE_LEVEL;

/* The boot record: strings point into the argument vector, NULL when not given. */
typedef struct {
  tZIVO_TRACE_LEVEL zivo_trace_level;
  const char *p_btsnoop;         /* -b */
  const char *p_ble_local_key;   /* -k */
  const char *p_uart_name;       /* -d */
  const char *p_uipc_path;       /* -u */
  const char *p_patchfile;       /* -p */
  const char *p_baud_rate;       /* -r */
  const char *p_start_timeout;   /* -t */
  BOOLEAN zivo_boot_return_flag; /* TRUE: the boot returns instead of idling */
} tZIVO_SV_BOOT;

/* Task stack sizes recorded at creation. */
#define ZIVO_SV_TASK_STACK_SIZE 16384
#define HCISU_TASK_STACK_SIZE 16384
#define BTU_TASK_STACK_SIZE 16384
#define MEDIA_TASK_STACK_SIZE 8192

/* Limits of the command-line values. */
#define ZEM_MAX_BAUD_CODE 16
#define ZEM_MIN_START_TIMEOUT 10000
#define ZEM_MAX_START_TIMEOUT 100000

/* Texts of the build, traced at start. */
#define ZIVO_VERSION_ID "0.1.0"
#define ZIVO_RELEASE_BANNER "zivo_server 0.1.0, host stack for BR/EDR, LE and Mesh"

/* Globals set at boot. */
extern const char *btm_patch_file;
extern const char *btm_ble_local_key;
extern BOOLEAN bt_trace_protocol_active;
extern tHCIS_H4_CFG zem_hcisu_h4_cfg;

/* Command line: 0 to go on, -1 to stop. */
int zem_parse_cmd_line(int argc, char **argv, tZIVO_SV_BOOT *p_param);
void zem_print_usage(void);

/* Boot; returns only when zivo_boot_return_flag is set. */
int ZIVO_Boot(tZIVO_SV_BOOT *p_param);
void ZEM_CreateTasks(void);
void ZEM_DestroyTasks(void);

/* Trace levels. */
void ZEM_SetAllTrace(UINT8 level, tZIVO_TRACE_LEVEL *p_trace_level);
void ZEM_InitTraceLevel(tZIVO_TRACE_LEVEL *p_trace_level);
void ZEM_EnableProtocolTrace(BOOLEAN enable);

/* Stack loading and the protocol layers initialised in the stack task. */
int ZEM_LoadStack(void);
void ZEM_UnloadStack(void);
void ZEM_InitStack(void);

/* Entry points of other layers that the start-up calls. */
BOOLEAN ZEM_Init(void);
BOOLEAN BTM_IsDeviceUp(void);
UINT8 BTM_SetTraceLevel(UINT8 new_level);
void ZEM_QlmrInit(void);
void btu_task(UINT32 param);
void zivo_sv_task(UINT32 param);
void zivo_media_task(UINT32 param);
UINT8 zivo_sv_dm_set_3d_type(const char *p_3d_type);
void zivo_sv_dm_set_start_timeout(UINT32 start_timeout);
void DispBtSnoopInit(const char *p_btsnoop);
void DispDiagSetStraceLevel(UINT8 trace_level);
void UIPC_Init(void *p_data);

void RFCOMM_Init(void);
UINT8 PORT_SetTraceLevel(UINT8 new_level);
UINT8 L2CA_SetTraceLevel(UINT8 new_level);
UINT8 SDP_SetTraceLevel(UINT8 new_level);
void GAP_Init(void);
UINT8 GAP_SetTraceLevel(UINT8 new_level);
UINT8 GATT_SetTraceLevel(UINT8 new_level);
void DUN_Init(void);
UINT8 DUN_SetTraceLevel(UINT8 new_level);
void OBX_Init(void);
UINT8 OBX_SetTraceLevel(UINT8 level);
void BIP_Init(void);
void BIP_SetTraceLevel(UINT8 level);
void BTA_BicInit(void);
void GOEP_Init(void);
void GOEP_SetTraceLevel(UINT8 level);
void FTP_Init(void);
void FTP_SetTraceLevel(UINT8 level);
void OPP_Init(void);
void OPP_SetTraceLevel(UINT8 level);
void BNEP_Init(void);
UINT8 BNEP_SetTraceLevel(UINT8 new_level);
void PAN_Init(void);
UINT8 PAN_SetTraceLevel(UINT8 new_level);
void A2D_Init(void);
UINT8 A2D_SetTraceLevel(UINT8 new_level);
void VDP_Init(void);
UINT8 AVDT_SetTraceLevel(UINT8 new_level);
void AVRC_Init(void);
UINT8 AVRC_SetTraceLevel(UINT8 new_level);
void SAP_Init(void);
void HID_DevInit(void);
void HID_HostInit(void);
UINT8 HID_HostSetTraceLevel(UINT8 new_level);
void MCA_Init(void);
UINT8 MCA_SetTraceLevel(UINT8 level);

#endif /* ZIVO_BOOT_H */

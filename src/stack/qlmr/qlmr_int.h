/* Vendor extensions of the stack: the vendor hook, the vendor part of the bring-up, patch RAM
 * download, LE vendor set-up and link suspend. */
#ifndef QLMR_INT_H
#define QLMR_INT_H

#include "include/bt_types.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/btm/btm_int.h"
#include "stack/gatt/gatt_int.h"
#include "stack/l2cap/l2c_int.h"

/* Events of the vendor hook. */
#define BTU_VS_RESET_CONT_EVT 1
#define BTU_VS_FEAT_INIT_EVT 2
#define BTU_VS_CFG_CODEC_EVT 3
#define BTU_VS_SET_WBS_CODEC_EVT 4
#define BTU_VS_CFG_SCO_PATH_EVT 5
#define BTU_VS_L2C_CTRL_ENC_EVT 8
#define BTU_VS_TBFC_CONN_EVT 9
#define BTU_VS_TBFC_SUSPEND_EVT 11
#define BTU_VS_READ_VORP_EVT 13
#define BTU_VS_TBFC_TRIGGER_EVT 14
#define BTU_VS_LE_BURST_DATA_EVT 15
#define BTU_VS_SET_LOCAL_ADDR_EVT 16
#define BTU_VS_TOPOLOGY_CHECK_EVT 17
#define BTU_VS_MULTI_ADV_PRIVACY_EVT 18
#define BTU_VS_MULTI_ADV_REFRESH_RPA_EVT 19
#define BTU_VS_MULTI_ADV_REENABLE_EVT 20

/* The LE topology check: may this LE state (one bit) be added to the current ones? */
typedef struct {
  UINT16 request_state_mask;
} tBTU_TOPOLOGY_CHECK;
BOOLEAN btm_qlmr_ble_topology_check(tBTU_TOPOLOGY_CHECK *p_param);

/* Link suspend and fast connection: what the power manager and L2CAP hand to the hook. */
typedef struct {
  UINT16 hci_handle;
} tBTU_TBFC_SUSPEND_PARAM;
typedef struct {
  BD_ADDR bd_addr;
} tBTU_TBFC_CONN_PARAM;

/* Vendor opcodes. */
#define HCI_VSC_READ_QLMR_FEATURES 0xFC6E
#define HCI_VSC_READ_SCO_PCM_PARAM 0xFC1D
#define HCI_VSC_READ_CFG_VER 0xFC79
#define HCI_VSC_WRITE_SCO_PCM_ROUTE 0xFC1C
#define HCI_VSC_CFG_I2SPCM 0xFC6D
#define HCI_VSC_WBS 0xFC7E
#define HCI_VSC_SET_ACL_PRIORITY 0xFC57
#define HCI_VSC_SET_ACL_PRIORITY_EXT 0xFD1A
#define HCI_VSC_SET_LOCAL_ADDR 0xFC01
#define HCI_VSC_READ_VORP_FEAT 0xFCF5
#define HCI_VSC_READ_TBFC_PARAM 0xFCC3
#define HCI_VSC_BLE_HW_SETUP 0xFCBB
#define HCI_VSC_BLE_VENDOR_CAP 0xFD53
/* The LE meta vendor command and its sub-commands used by the device manager. */
#define HCI_VSC_BLE_META 0xFCE9
#define BTM_BLE_META_FEATURE_SUBCODE 1
#define BTM_BLE_META_ADD_IRK_ENTRY 2
#define BTM_BLE_META_REMOVE_IRK_ENTRY 3
#define BTM_BLE_META_CLEAR_IRK_LIST 4
#define BTM_BLE_META_PF_ENABLE 5
#define BTM_BLE_META_PF_ADDR 6
#define BTM_BLE_META_PF_SRVC_UUID 7
#define BTM_BLE_META_PF_SOL_UUID 8
#define BTM_BLE_META_PF_LOCAL_NAME 9
#define BTM_BLE_META_PF_MANU 10
#define BTM_BLE_META_RSSI_MONITOR 11
#define BTM_BLE_META_READ_IRK_ENTRY 13
#define BTM_BLE_META_WL_ATTR_SUBCODE 14
/* Vendor feature bits: address resolution in the controller, packet filter, RSSI monitor,
 * dynamic scan, scatternet. */
#define BTM_BLE_QLMR_FEAT_RPA_OFFLOAD 0x0001
#define BTM_BLE_QLMR_FEAT_PF 0x0002
#define BTM_BLE_QLMR_FEAT_RSSI_MONITOR 0x0004
#define BTM_BLE_QLMR_FEAT_DYNAMIC_SCAN 0x0080
#define BTM_BLE_QLMR_FEAT_SCATTERNET 0x1000
/* The advertising packet content filter command. */
#define HCI_VSC_BLE_APCF 0xFD57
/* Link suspend and fast connection. */
#define HCI_VSC_TBFC_SUSPEND 0xFCB5
#define HCI_VSC_TBFC_RESUME 0xFCB6
#define HCI_VSC_TBFC_CREATE_CONN 0xFCD0
#define HCI_VSC_TBFC_SCAN_ENABLE 0xFCFA
#define HCI_VSC_DOWNLOAD_MINIDRV 0xFC2E
#define HCI_VSC_WRITE_RAM 0xFC4C
#define HCI_VSC_LAUNCH_RAM 0xFC4E

typedef struct {
  UINT8 empty;
} tQLMR_CB;
extern tQLMR_CB qlmr_cb;

typedef struct {
  UINT16 codec_type;
  UINT8 role;
  UINT8 sample_rate;
  UINT8 clock_rate;
} tBTU_PCM_PARAM;

typedef struct {
  tBTM_SCO_DATA_CB *p_sco_data_cb;
  tBTM_SCO_PCM_PARAM *p_pcm_param;
  UINT8 path;
  UINT8 err_data_rpt;
} tBTU_SCO_PATH;

typedef struct {
  UINT16 hci_handle;
} tBTU_READ_VORP_FEAT;

typedef struct {
  BD_ADDR bd_addr;
  tBTM_VSC_CMPL_CB *p_cback;
} tBTU_SET_ADDR_PARAM;

BOOLEAN btu_qlmr_evt_hdlr(UINT8 event, void *p_param);
void ZEM_QlmrInit(void);
UINT32 BTM_ReadVORPFeatureBits(BD_ADDR remote_bda);

/* ---- LE vendor extensions ---- */
/* Packet filter counters: entry 0 counts the filters bound to no broadcaster, entries 1 to 8
 * one broadcaster each. */
#define BTM_BLE_MAX_ADDR_FILTER 8
typedef struct {
  BOOLEAN in_use;
  BD_ADDR bd_addr;
  UINT32 feat_mask; /* bit n: condition type n has entries */
  UINT8 pf_counter[BTM_BLE_PF_TYPE_ALL + 1];
} tBTM_BLE_PF_COUNT;

/* op_type: high nibble the condition type whose completion ends the pending operation, low
 * nibble its kind (BTM_BLE_PF_ENABLE, BTM_BLE_PF_CONFIG). */
typedef struct {
  BOOLEAN enable;
  UINT8 op_type;
  tBTM_BLE_PF_COUNT addr_filter_count[BTM_BLE_MAX_ADDR_FILTER + 1];
  tBLE_BD_ADDR cur_filter_target;
  UINT32 cs_feature; /* the vendor feature word as last written */
  tBTM_BLE_RSSI_CBACK *p_adv_rssi_cback;
  tBTM_BLE_PF_CMPL_CBACK *p_adv_pf_cback;
  tBTM_BURST_CBACK *p_burst_cback;
  tBTM_BLE_APCF_CFG_CMPL_CBACK *p_apcf_cfg_cback;
  tBTM_BLE_APCF_ENABLE_CMPL_CBACK *p_apcf_enable_cback;
} tBTM_BLE_QLMR_CB;
extern tBTM_BLE_QLMR_CB btm_ble_qlmr_cb;

void btm_ble_qlmr_init(void);
void btm_ble_vendor_capability_init(void);
tBTM_STATUS btm_ble_enable_qlmr_feature(BOOLEAN enable, UINT16 feature_bit);
/* Writes a device's white-list attribute; only a device not yet in the controller's list
 * (new_entry) takes an entry of it once the write succeeds. */
BOOLEAN btm_ble_qlmr_write_device_wl_attribute(UINT8 addr_type, BD_ADDR bd_addr, UINT8 attr_tag,
                                               BOOLEAN new_entry);
/* Writes the whole feature word as it stands, its completion to p_cback. */
tBTM_STATUS btm_ble_write_qlmr_feature(tBTM_VSC_CMPL_CB *p_cback);
UINT8 btm_ble_cs_update_pf_counter(tBTM_BLE_PF_ACTION action, tBTM_BLE_PF_COND_TYPE cond_type,
                                   tBLE_BD_ADDR *p_bd_addr, UINT8 num_available);
tBTM_STATUS btm_ble_update_addr_filter(tBTM_BLE_PF_ACTION action, tBLE_BD_ADDR *p_addr);
tBTM_BLE_PF_COUNT *btm_ble_find_addr_filter_counter(tBLE_BD_ADDR *p_le_bda);
BOOLEAN btm_process_le_burst_data(tBTU_BURST_DATA_PARAM *p_param);

/* ---- Link suspend and triggered fast connection ---- */
void qlmr_tbfc_init(void);
tBTM_STATUS btm_tbfc_suspend(tBTU_TBFC_SUSPEND_PARAM *p_suspend);
BOOLEAN qlmr_tbfc_connect(tBTU_TBFC_CONN_PARAM *p);
BOOLEAN btm_tbfc_send_trigger(tBTU_TBFC_TRIGGER_PARAM *p_param);
void qlmr_tbfc_acl_suspended(UINT16 hci_handle, UINT8 status);
void qlmr_tbfc_acl_resumed(UINT16 hci_handle);

/* Patch RAM download. */
#define QLMR_PRM_ST_IDLE 0
#define QLMR_PRM_ST_INITIALIZING 1
#define QLMR_PRM_ST_INITIALIZING_DONE 2
#define QLMR_PRM_ST_LOADING_DATA 3
#define QLMR_PRM_ST_LOADING_DATA_DONE 4
#define QLMR_PRM_ST_LAUNCHING_RAM 5

#define QLMR_PRM_STS_CONTINUE 0
#define QLMR_PRM_STS_COMPLETE 1
#define QLMR_PRM_STS_ABORT 2
typedef UINT8 tQLMR_PRM_STATUS;
typedef void(tQLMR_PRM_CBACK)(tQLMR_PRM_STATUS status);

#define QLMR_PRM_DEFAULT_DEST_RAM 0x00085D00
#define QLMR_PRM_MAX_WRITE 250
#define QLMR_PRM_FORMAT_HCD 1

typedef struct {
  UINT8 state;
  UINT16 opcode;
  BOOLEAN internal_patch;
  UINT16 patch_length;
  const UINT8 *p_patch_data;
  UINT16 tx_patch_length;
  tQLMR_PRM_CBACK *p_cb;
  UINT32 dest_ram;
  UINT8 format_type;
} tQLMR_PRM_CB;
extern tQLMR_PRM_CB qlmr_prm_cb;

BOOLEAN QLMR_PrmInit(tQLMR_PRM_CBACK *p_cb, BOOLEAN use_internal_patch_data, UINT32 address,
                     UINT8 format_type);
BOOLEAN QLMR_PrmLoadData(const UINT8 *p_patch_data, UINT16 patch_data_len);
BOOLEAN QLMR_PrmLaunchRam(void);
UINT8 QLMR_PRM_Get_State(void);
void QLMR_PRM_Reset_H5(void);

/* The built-in patch. */
extern const UINT8 *const qlmr_patchram;
extern const UINT16 qlmr_patchram_len;

#endif /* QLMR_INT_H */

/* Vendor extensions of the stack: the vendor hook, the vendor part of the bring-up, patch RAM
 * download, LE vendor set-up and link suspend. */
#ifndef QLMR_INT_H
#define QLMR_INT_H

#include "include/bt_types.h"
#include "stack/btm/btm_int.h"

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
BOOLEAN qlmr_ble_topology_check(tBTU_TOPOLOGY_CHECK *p_check);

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
#define BTM_BLE_META_READ_IRK_ENTRY 13
#define BTM_BLE_META_WL_ATTR_SUBCODE 14
/* Vendor feature bits: address resolution in the controller. */
#define BTM_BLE_QLMR_FEAT_RPA_OFFLOAD 0x0001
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
  tBTM_CMPL_CB *p_cback;
} tBTU_SET_ADDR_PARAM;

BOOLEAN btu_qlmr_evt_hdlr(UINT8 event, void *p_param);
void ZEM_QlmrInit(void);
UINT32 BTM_ReadVORPFeatureBits(BD_ADDR remote_bda);

/* LE vendor set-up and the link-suspend read of the bring-up. */
void btm_ble_qlmr_init(void);
void btm_ble_vendor_capability_init(void);
void qlmr_tbfc_init(void);
tBTM_STATUS btm_ble_enable_qlmr_feature(BOOLEAN enable, UINT16 feature_bit);
BOOLEAN btm_ble_qlmr_write_device_wl_attribute(UINT8 addr_type, BD_ADDR bd_addr, UINT8 attr_tag);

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

/* The object push server module's control block, messages and internal functions. */
#ifndef BTA_OPS_INT_H
#define BTA_OPS_INT_H

#include "bta/fs/bta_fs_co.h"
#include "bta/op/bta_op_api.h"
#include "bta/sys/bta_obx_utl.h"
#include "stack/goep/goep_api.h"
#include "stack/obx/obx_api.h"

/* Messages: module 7 in the high byte. */
enum {
  BTA_OPS_API_DISABLE_EVT = BTA_ID_OPS << 8,
  BTA_OPS_API_ACCESSRSP_EVT,
  BTA_OPS_API_CLOSE_EVT,
  BTA_OPS_CI_OPEN_EVT,
  BTA_OPS_CI_WRITE_EVT,
  BTA_OPS_CI_READ_EVT,
  BTA_OPS_OBX_CONN_EVT,
  BTA_OPS_OBX_DISC_EVT,
  BTA_OPS_OBX_ABORT_EVT,
  BTA_OPS_OBX_CLOSE_EVT,
  BTA_OPS_OBX_PUT_EVT,
  BTA_OPS_OBX_GET_EVT,
  BTA_OPS_OBX_ACTION_EVT,
  BTA_OPS_CLOSE_CMPL_EVT,
  BTA_OPS_API_ENABLE_EVT,
};
#define BTA_OPS_NUM_SM_EVTS (BTA_OPS_CLOSE_CMPL_EVT - BTA_OPS_API_DISABLE_EVT + 1)

/* States. */
typedef UINT8 tBTA_OPS_STATE;
#define BTA_OPS_IDLE_ST 0
#define BTA_OPS_LISTEN_ST 1
#define BTA_OPS_CONN_ST 2
#define BTA_OPS_CLOSING_ST 3

/* Power-management report last made. */
#define BTA_OPS_PM_BUSY BTA_OBX_PM_BUSY
#define BTA_OPS_PM_IDLE BTA_OBX_PM_IDLE

/* Security service id of the object push server's records. */
#define BTA_OPS_SEC_SERVICE_ID 6

typedef struct {
  BT_HDR hdr;
  char name[BTA_OPS_SERVICE_NAME_LEN + 1];
  tBTA_OPS_CBACK *p_cback;
  tBTA_OP_FMT_MASK formats;
  tBTA_SEC sec_mask;
  BOOLEAN srm;
  UINT8 app_id;
} tBTA_OPS_API_ENABLE;

typedef tBTA_OBX_API_ACCESSRSP tBTA_OPS_API_ACCESSRSP;

typedef tBTA_OBX_EVT tBTA_OPS_OBX_EVENT;

typedef union {
  BT_HDR hdr;
  tBTA_OPS_API_ENABLE api_enable;
  tBTA_OPS_API_ACCESSRSP access_rsp;
  tBTA_OPS_OBX_EVENT obx_evt;
  tBTA_FS_CI_OPEN_EVT open_evt;
  tBTA_FS_CI_READ_EVT read_evt;
  tBTA_FS_CI_WRITE_EVT write_evt;
} tBTA_OPS_DATA;

/* The packet being built, or a received Put held while its body is written. */
typedef tGOEP_OBX_PKT tBTA_OPS_OBX_PKT;

typedef struct {
  tBTA_OPS_CBACK *p_cback;
  char *p_name; /* object name of the transfer */
  char *p_path; /* local path; for a push the name follows at max_path_len + 1 */
  char *p_new;  /* a push over an existing file: the new file it is received into, in the same
                 * buffer after the name; empty when the push writes the local path itself */
  char *p_made; /* the file a push's open makes, when a disable came before the open's answer:
                 * the answer removes it (the push's own path buffer, handed over) */
  tBTA_OPS_OBX_PKT obx;
  UINT32 sdp_handle;
  UINT32 file_length;
  int fd;
  BD_ADDR bd_addr;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  UINT16 psm;
  BOOLEAN srm;
  UINT8 scn;
  tBTA_OP_FMT_MASK formats;
  tBTA_OPS_STATE state;
  tBTA_OP_FMT obj_fmt;
  tBTA_OP_OPER obx_oper;
  UINT8 app_id;
  tBTA_OP_OPER acc_active;
  tBTA_OBX_ASKS asks; /* answers the owner owes, the waiting ask's among them */
  BOOLEAN cout_active;
  BOOLEAN aborting;
  UINT8 pm_state;
} tBTA_OPS_CB;

extern tBTA_OPS_CB bta_ops_cb;

/* SDP values of the format mask's bits, in bit order. */
extern const UINT8 bta_ops_obj_fmt[7];

BOOLEAN bta_ops_hdl_event(BT_HDR *p_msg);
void bta_ops_sm_execute(tBTA_OPS_CB *p_cb, UINT16 event, tBTA_OPS_DATA *p_data);
void bta_ops_obx_cback(tOBX_HANDLE handle, tOBX_EVENT obx_event, tOBX_EVT_PARAM param,
                       BT_HDR *p_pkt);

/* Actions, in the order of the state table's action indexes. */
void bta_ops_api_disable(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_api_accessrsp(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
/* The waiting request of `oper` decided by `flag`, a push stored at `p_name`. */
void bta_ops_access_decide(tBTA_OPS_CB *p_cb, tBTA_OP_OPER oper, tBTA_OP_ACCESS flag,
                           const char *p_name);
void bta_ops_api_close(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_ci_write(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_ci_read(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_ci_open(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_obx_connect(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_obx_disc(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_obx_close(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_obx_abort(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_obx_put(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_obx_get(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_obx_action(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_close_complete(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);
void bta_ops_discard_data(tBTA_OPS_CB *p_cb, tBTA_OPS_DATA *p_data);

void bta_ops_enable(tBTA_OPS_CB *p_cb, tBTA_OPS_API_ENABLE *p_data);

/* Transfers. */
tBTA_OP_FMT bta_ops_fmt_supported(const char *p_name, tBTA_OP_FMT_MASK fmt_mask);
void bta_ops_req_app_access(tBTA_OP_OPER oper, tBTA_OPS_CB *p_cb, BT_HDR *p_pkt);
void bta_ops_proc_put_obj(tBTA_OPS_CB *p_cb, BT_HDR *p_pkt);
void bta_ops_write_body(tBTA_OPS_CB *p_cb);
void bta_ops_put_obj_rsp(tBTA_OPS_CB *p_cb, UINT8 rsp_code);
void bta_ops_init_get_obj(tBTA_OPS_CB *p_cb, BT_HDR *p_pkt);
void bta_ops_proc_get_obj(tBTA_OPS_CB *p_cb);
void bta_ops_get_obj_rsp(tBTA_OPS_CB *p_cb, UINT8 rsp_code, UINT16 num_read);
void bta_ops_clean_getput(tBTA_OPS_CB *p_cb, BOOLEAN is_aborted);

#endif /* BTA_OPS_INT_H */

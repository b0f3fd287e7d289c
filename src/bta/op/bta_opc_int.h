/* The object push client module's control block, messages and internal functions. */
#ifndef BTA_OPC_INT_H
#define BTA_OPC_INT_H

#include "bta/fs/bta_fs_co.h"
#include "bta/op/bta_op_api.h"
#include "bta/sys/bta_obx_utl.h"
#include "stack/goep/goep_api.h"
#include "stack/obx/obx_api.h"
#include "stack/sdp/sdp_api.h"

/* Messages: module 6 in the high byte. */
enum {
  BTA_OPC_API_ENABLE_EVT = BTA_ID_OPC << 8,
  BTA_OPC_API_DISABLE_EVT,
  BTA_OPC_API_CLOSE_EVT,
  BTA_OPC_API_PUSH_EVT,
  BTA_OPC_API_PULL_EVT,
  BTA_OPC_API_EXCH_EVT,
  BTA_OPC_SDP_OK_EVT,
  BTA_OPC_SDP_FAIL_EVT,
  BTA_OPC_CI_WRITE_EVT,
  BTA_OPC_CI_READ_EVT,
  BTA_OPC_CI_OPEN_EVT,
  BTA_OPC_OBX_CONN_RSP_EVT,
  BTA_OPC_OBX_PASSWORD_EVT,
  BTA_OPC_OBX_CLOSE_EVT,
  BTA_OPC_OBX_PUT_RSP_EVT,
  BTA_OPC_OBX_GET_RSP_EVT,
  BTA_OPC_OBX_CMPL_EVT,
  BTA_OPC_CLOSE_CMPL_EVT,
  BTA_OPC_DISABLE_CMPL_EVT,
};
#define BTA_OPC_NUM_SM_EVTS (BTA_OPC_DISABLE_CMPL_EVT - BTA_OPC_API_ENABLE_EVT + 1)

typedef UINT8 tBTA_OPC_STATE;
#define BTA_OPC_DISABLED_ST 0
#define BTA_OPC_IDLE_ST 1
#define BTA_OPC_W4_CONN_ST 2
#define BTA_OPC_CONN_ST 3
#define BTA_OPC_CLOSING_ST 4

/* What is still to do in this connection. */
#define BTA_OPC_TODO_PUSH 0x01
#define BTA_OPC_TODO_PULL 0x02

#define BTA_OPC_PM_BUSY BTA_OBX_PM_BUSY
#define BTA_OPC_PM_IDLE BTA_OBX_PM_IDLE

/* The client's security records have an id of their own: the object push server's disable
 * clears every record of the server's id (6), and must not take the client's with it. */
#define BTA_OPC_SEC_SERVICE_ID 44
/* Size of the service search database. */
#define BTA_OPC_DISC_SIZE 450
/* Name of a pulled card that comes without a usable Name. */
#define BTA_OPC_DEF_RCV_NAME "opc_def_rcv.vcf"

typedef struct {
  BT_HDR hdr;
  tBTA_OPC_CBACK *p_cback;
  tBTA_SEC sec_mask;
  BOOLEAN single_op;
  BOOLEAN srm;
  UINT8 app_id;
} tBTA_OPC_API_ENABLE;

/* Push, pull and exchange: the paths follow the record in the same buffer. */
typedef struct {
  BT_HDR hdr;
  BD_ADDR bd_addr;
  tBTA_OP_FMT format;
  char *p_send; /* file to push, or NULL */
  char *p_rcv;  /* folder that receives the card, or NULL */
} tBTA_OPC_API_OP;

typedef struct {
  BT_HDR hdr;
  UINT8 scn;
  UINT16 psm;
  UINT16 version;
} tBTA_OPC_SDP_OK;

typedef tBTA_OBX_EVT tBTA_OPC_OBX_EVT;

typedef union {
  BT_HDR hdr;
  tBTA_OPC_API_ENABLE api_enable;
  tBTA_OPC_API_OP api_op;
  tBTA_OPC_SDP_OK sdp_ok;
  tBTA_OPC_OBX_EVT obx_evt;
  tBTA_FS_CI_OPEN_EVT open_evt;
  tBTA_FS_CI_READ_EVT read_evt;
  tBTA_FS_CI_WRITE_EVT write_evt;
} tBTA_OPC_DATA;

typedef struct {
  BT_HDR *p_pkt;  /* packet being built, or the Get response being written */
  UINT8 *p_start; /* body of the packet being built */
  UINT16 offset;  /* bytes in the current chunk */
  UINT16 bytes_left;
  BOOLEAN final_pkt;
  UINT8 rsp_code;
} tBTA_OPC_OBX_PKT;

typedef struct {
  tBTA_OPC_CBACK *p_cback;
  /* One pool buffer holds the paths of an operation: the file to push, the receive folder,
   * the pulled object's name, the local file it ends up in and the new file it is received
   * into (put in place only when the whole object arrived). */
  char *p_name;
  char *p_rcv_path;
  char *p_obj_name;
  char *p_rcv_file;
  char *p_tmp_file;
  tSDP_DISCOVERY_DB *p_db;
  tBTA_OPC_OBX_PKT obx;
  int fd;
  UINT32 obj_size;
  tOBX_HANDLE obx_handle;
  UINT16 peer_mtu;
  BD_ADDR bd_addr;
  BOOLEAN single_op;
  tBTA_SEC sec_mask;
  tBTA_OPC_STATE state;
  tBTA_OP_FMT format;
  tBTA_OP_OPER obx_oper;
  UINT8 to_do;
  UINT8 app_id;
  tBTA_OPC_STATUS status;
  tBTA_OPC_STATUS exch_status;
  BOOLEAN first_get_pkt;
  BOOLEAN rcv_file_made; /* the pull's new file was created */
  BOOLEAN cout_active;
  BOOLEAN req_pending;
  BOOLEAN disabling;
  BOOLEAN sdp_pending;
  BOOLEAN srm;
  UINT8 pm_state;
} tBTA_OPC_CB;

extern tBTA_OPC_CB bta_opc_cb;

BOOLEAN bta_opc_hdl_event(BT_HDR *p_msg);
void bta_opc_sm_execute(tBTA_OPC_CB *p_cb, UINT16 event, tBTA_OPC_DATA *p_data);
void bta_opc_obx_cback(tOBX_HANDLE handle, tOBX_EVENT event, UINT8 rsp_code, tOBX_EVT_PARAM param,
                       BT_HDR *p_pkt);
void bta_opc_sdp_cback(UINT16 status);

/* Actions, in the order of the state table's action indexes. */
void bta_opc_start_client(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_stop_client(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_init_pull(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_init_push(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_init_exch(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_ci_write(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_ci_read(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_ci_open(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_obx_conn_rsp(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_close(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_obx_put_rsp(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_obx_get_rsp(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_trans_cmpl(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_free_db(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_ignore_obx(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_find_service(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_initialize(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_close_complete(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_set_disable(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_chk_close(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_do_push(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_do_pull(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);
void bta_opc_enable(tBTA_OPC_CB *p_cb, tBTA_OPC_DATA *p_data);

#endif /* BTA_OPC_INT_H */

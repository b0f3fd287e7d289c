/* Internal state of the imaging modules: the client's two slots (module 12), the server's two
 * slots (the secondary server on module 12's events with bit 0x10, the cover-art responder on
 * module 14), their messages, and the file glue between the protocol layer and the file-system
 * call-outs. Stack task only. */
#ifndef BTA_BI_INT_H
#define BTA_BI_INT_H

#include "bta/bi/bta_bi_api.h"
#include "bta/fs/bta_fs_ci.h"

/* ---- imaging client ---- */

#define BTA_BIC_NUM_SLOTS 2
#define BTA_BIC_NO_OP 0x88

#define BTA_BIC_API_REG_EVT ((BTA_ID_BIC << 8) | 0x00)
#define BTA_BIC_API_DEREG_EVT ((BTA_ID_BIC << 8) | 0x01)
#define BTA_BIC_CI_WRITE_EVT ((BTA_ID_BIC << 8) | 0x02)
#define BTA_BIC_CI_READ_EVT ((BTA_ID_BIC << 8) | 0x03)
#define BTA_BIC_CI_OPEN_EVT ((BTA_ID_BIC << 8) | 0x04)
#define BTA_BIC_API_CLOSE_EVT ((BTA_ID_BIC << 8) | 0x06)
#define BTA_BIC_BIP_EVT ((BTA_ID_BIC << 8) | 0x07)
#define BTA_BIC_CON_EVT ((BTA_ID_BIC << 8) | 0x08)
#define BTA_BIC_CLOSED_EVT ((BTA_ID_BIC << 8) | 0x09)
#define BTA_BIC_INVALID_EVT ((BTA_ID_BIC << 8) | 0x0A)
#define BTA_BI_SR_EVT_BIT 0x10

/* Protocol events the imaging server adds for the client: its secondary server started
 * (status in the message) or went away. */
#define BTA_BIC_IS_STARTED 18
#define BTA_BIC_IS_GONE 19

typedef UINT8 tBTA_BIC_STATE;
#define BTA_BIC_DISABLED_ST 0
#define BTA_BIC_IDLE_ST 1
#define BTA_BIC_W4_CONN_ST 2
#define BTA_BIC_CONN_ST 3
#define BTA_BIC_CLOSING_ST 4

#define BTA_BIC_IS_NONE 0
#define BTA_BIC_IS_API 1
#define BTA_BIC_IS_FAIL 2
#define BTA_BIC_IS_UP 3

typedef struct {
  BOOLEAN in_use;
  UINT8 ccb_handle;
  tBTA_BIC_CBACK *p_cback;
  UINT8 app_id;
  tBTA_BIC *p_evt_data;
  tBTA_BI_XML *p_xml;
  UINT32 src_size;
  tGOEP_FD fd;
  UINT16 fs_event;
  BOOLEAN is_fs_waiting;
  tBIP_SERVICE bip_service;
  UINT8 bip_op;
  tBIP_HANDLE bip_handle;
  tBTA_BIC_STATE state;
  BOOLEAN dereg;
  UINT8 sec_mask;
  tBIP_SERVICE_ID service_id;
  tBTA_BIC_STATUS status;
  tBTA_BIC_EVT bi_evt;
  UINT8 is_stat;
  BD_ADDR addr;
  /* the operation given with a print or archive connect, sent once connected */
  tBTA_BIC_REQ_DATA pend;
  UINT8 con_status; /* protocol status of the connect event */
  /* The deregistration's message, taken with the registration (read and cleared under
   * GKI_disable, from the caller's task): a deregistration never waits for a buffer, else the
   * slot would stay taken for good. */
  BT_HDR *p_dereg;
} tBTA_BIC_CCB;

typedef struct {
  UINT8 dev_cb;
  tBTA_BIC_CCB ccb[BTA_BIC_NUM_SLOTS];
  BOOLEAN registered;
} tBTA_BIC_CB;

extern tBTA_BIC_CB bta_bic_cb;

typedef struct {
  BT_HDR hdr;
  tBTA_BIC_CBACK *p_cback;
  UINT8 app_id;
  BT_HDR *p_dereg; /* the deregistration's message, kept by the slot */
} tBTA_BIC_API_REG;

typedef struct {
  BT_HDR hdr;
  UINT8 evt;
  tBIP_STATUS status;
  void *p_param;
} tBTA_BIC_BIP_EVT;

BOOLEAN bta_bic_hdl_event(BT_HDR *p_msg);
/* The deregistration's message slot `handle` kept, taken out (NULL: none); any task. */
BT_HDR *bta_bic_take_dereg(UINT8 handle);
void bta_bic_ip_cback(tBIP_CCB_HANDLE handle, UINT8 evt, void *p, tBIP_STATUS status);

/* ---- imaging server ---- */

#define BTA_BIS_NUM_SLOTS 2
#define BTA_BIS_IS_SLOT 0
#define BTA_BIS_RP_SLOT 1

#define BTA_BI_INT_API_ENABLE_EVT 0
#define BTA_BI_INT_CI_WRITE_EVT 1
#define BTA_BI_INT_CI_READ_EVT 2
#define BTA_BI_INT_CI_OPEN_EVT 3
#define BTA_BI_INT_API_DISABLE_EVT 4
#define BTA_BI_INT_API_CLOSE_EVT 5
#define BTA_BI_INT_API_RSP_EVT 6
#define BTA_BI_INT_BIP_EVT 7
#define BTA_BI_INT_CON_EVT 8
#define BTA_BI_INT_CLOSED_EVT 9
#define BTA_BI_INT_INVALID_EVT 10

typedef UINT8 tBTA_BIS_STATE;
#define BTA_BIS_IDLE_ST 0
#define BTA_BIS_LISTEN_ST 1
#define BTA_BIS_CONN_ST 2

typedef struct {
  tBTA_BIS_CBACK *p_cback;
  UINT32 src_size;
  UINT16 int_event;
  UINT16 fs_event;
  tBIP_FEATURE_FLAGS features;
  tBIP_HANDLE bip_handle;
  tBTA_BIS_STATE state;
  UINT16 psm;
  UINT8 scn;
  UINT8 app_id;
  UINT8 bic_slot; /* the client slot that started the secondary server */
} tBTA_BI_SR_CB;

typedef struct {
  tBTA_BI_SR_CB sr[BTA_BIS_NUM_SLOTS];
} tBTA_BIS_CB;

extern tBTA_BIS_CB bta_bis_cb;

typedef struct {
  BT_HDR hdr;
  UINT8 evt;
  UINT8 bi_hdl;
  tBIP_STATUS status;
  UINT8 bi_evt;
  void *p_param;
} tBTA_BIS_BIP_EVT;

/* Configuration. */
typedef struct {
  tBIP_IMAGING_CAPS *p_is_imaging_caps;
  tBIP_IMAGING_CAPS *p_rp_imaging_caps;
  const UINT8 *p_print_service_id;
  const UINT8 *p_archive_service_id;
} tBTA_BI_CFG;
extern const tBTA_BI_CFG bta_bi_cfg;
extern const tBTA_BI_CFG *p_bta_bi_cfg;

void bta_bis_int_event(tBTA_BI_SR_CB *p_cb, BT_HDR *p_msg);
void bta_bis_sm_execute(tBTA_BI_SR_CB *p_cb, UINT16 event, BT_HDR *p_data);
void bta_bis_start_is(tBTA_BIC_CCB *p_ccb, tBTA_BIS_CBACK *p_cback);

/* ---- file glue ---- */
void bta_bi_open(const UINT8 *p_name, UINT16 flags, UINT32 size, UINT16 event_id, UINT8 app_id);
void bta_bi_close(tGOEP_FD fd, UINT8 app_id);
void bta_bi_read(tGOEP_FD fd, void *p_data, INT16 size, UINT16 event_id, UINT8 app_id);
void bta_bi_write(tGOEP_FD fd, const void *p_data, INT16 size, UINT16 event_id, UINT8 app_id);
void bta_bi_seek(tGOEP_FD fd, INT32 offset, INT16 origin, UINT8 app_id);
void bta_bi_goep_open_rsp(UINT8 handle, tGOEP_FD fd, tGOEP_STATUS status, UINT32 file_size,
                          UINT16 event_id);
void bta_bi_goep_read_rsp(UINT8 handle, tGOEP_FD fd, tGOEP_STATUS status, UINT16 bytes_read,
                          UINT16 event_id);
void bta_bi_goep_write_rsp(UINT8 handle, tGOEP_FD fd, tGOEP_STATUS status, UINT16 event_id);
void bta_bi_goep_direntry_rsp(UINT8 handle, tGOEP_STATUS status, UINT16 event_id);

#endif /* BTA_BI_INT_H */

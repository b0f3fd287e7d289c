/* HID protocol (HIDP) definitions shared by the host and the device side: results, the
 * transaction header, the connection record of a control/interrupt channel pair and the HID
 * service record as the host reads it and the device publishes it. */
#ifndef HIDDEFS_H
#define HIDDEFS_H

#include "include/bt_types.h"
#include "include/gki_types.h"

/* Results. */
typedef UINT8 tHID_STATUS;
#define HID_SUCCESS 0
#define HID_ERR_NOT_REGISTERED 1
#define HID_ERR_ALREADY_REGISTERED 2
#define HID_ERR_NO_RESOURCES 3
#define HID_ERR_NO_CONNECTION 4
#define HID_ERR_INVALID_PARAM 5
#define HID_ERR_UNSUPPORTED 6
#define HID_ERR_UNKNOWN_COMMAND 7
#define HID_ERR_CONGESTED 8
#define HID_ERR_CONN_IN_PROCESS 9
#define HID_ERR_ALREADY_CONN 10
#define HID_ERR_DISCONNECTING 11
#define HID_ERR_SET_CONNABLE_FAIL 12
#define HID_ERR_HOST_UNKNOWN 13
#define HID_ERR_L2CAP_FAILED 14
#define HID_ERR_AUTH_FAILED 15
#define HID_ERR_SDP_BUSY 16
#define HID_ERR_GATT 17
#define HID_ERR_INVALID 0xFF
/* Results of the host's SDP search beside the ones above. */
#define HID_SDP_NO_SERV_UUID 12
#define HID_SDP_MANDATORY_MISSING 13

/* PSMs: the two channels, and the connectionless PSMs the host also uses. */
#define HID_PSM_CONTROL 0x0011
#define HID_PSM_INTERRUPT 0x0013
#define HID_PSM_UCD_CONTROL 0x8001
#define HID_PSM_UCD_INTERRUPT 0x8003

/* Transaction types (high nibble of the header byte). */
#define HID_TRANS_HANDSHAKE 0
#define HID_TRANS_CONTROL 1
#define HID_TRANS_GET_REPORT 4
#define HID_TRANS_SET_REPORT 5
#define HID_TRANS_GET_PROTOCOL 6
#define HID_TRANS_SET_PROTOCOL 7
#define HID_TRANS_GET_IDLE 8
#define HID_TRANS_SET_IDLE 9
#define HID_TRANS_DATA 10
#define HID_TRANS_DATAC 11

#define HID_GET_TRANS_FROM_HDR(x) (((x) >> 4) & 0x0F)
#define HID_GET_PARAM_FROM_HDR(x) ((x)&0x0F)
#define HID_BUILD_HDR(t, p) (UINT8)((((t)&0x0F) << 4) | ((p)&0x0F))

/* Handshake results. */
#define HID_PAR_HANDSHAKE_RSP_SUCCESS 0
#define HID_PAR_HANDSHAKE_RSP_NOT_READY 1
#define HID_PAR_HANDSHAKE_RSP_ERR_INVALID_REP_ID 2
#define HID_PAR_HANDSHAKE_RSP_ERR_UNSUPPORTED_REQ 3
#define HID_PAR_HANDSHAKE_RSP_ERR_INVALID_PARAM 4
#define HID_PAR_HANDSHAKE_RSP_ERR_UNKNOWN 14
#define HID_PAR_HANDSHAKE_RSP_ERR_FATAL 15

/* Control operations. */
#define HID_PAR_CONTROL_NOP 0
#define HID_PAR_CONTROL_HARD_RESET 1
#define HID_PAR_CONTROL_SOFT_RESET 2
#define HID_PAR_CONTROL_SUSPEND 3
#define HID_PAR_CONTROL_EXIT_SUSPEND 4
#define HID_PAR_CONTROL_VIRTUAL_CABLE_UNPLUG 5

/* Report types, and the GET_REPORT flag that a buffer size follows. */
#define HID_PAR_REP_TYPE_MASK 0x03
#define HID_PAR_REP_TYPE_OTHER 0
#define HID_PAR_REP_TYPE_INPUT 1
#define HID_PAR_REP_TYPE_OUTPUT 2
#define HID_PAR_REP_TYPE_FEATURE 3
#define HID_PAR_GET_REP_BUFSIZE_FOLLOWS 0x08

/* Protocols of SET_PROTOCOL (header bit 0). */
#define HID_PAR_PROTOCOL_BOOT_MODE 0
#define HID_PAR_PROTOCOL_REPORT 1

/* Security: protocol id and the service ids of the two channels. */
#define BTM_SEC_PROTO_HID 6
#define BTM_SEC_SERVICE_HIDH_SEC_CTRL 22
#define BTM_SEC_SERVICE_HIDH_NOSEC_CTRL 23
#define BTM_SEC_SERVICE_HIDH_INTR 24
/* Multiplexer channel ids of the security registrations. */
#define HID_SEC_CHN 1
#define HID_NOSEC_CHN 2
#define HIDD_SEC_CHN 3
#define HIDD_NOSEC_CHN 4

/* Attribute mask bits (of the HID record, and set by the user). */
#define HID_VIRTUAL_CABLE 0x0001
#define HID_NORMALLY_CONNECTABLE 0x0002
#define HID_RECONN_INIT 0x0004
#define HID_SDP_DISABLE 0x0008
#define HID_BATTERY_POWER 0x0010
#define HID_REMOTE_WAKE 0x0020
#define HID_SUP_TOUT_AVLBL 0x0040
#define HID_SSR_MAX_LATENCY 0x0080
#define HID_SSR_MIN_TOUT 0x0100
#define HID_SEC_REQUIRED 0x8000

#define HID_SSR_PARAM_INVALID 0xFFFF

/* A channel pair. */
#define HID_CONN_STATE_UNUSED 0
#define HID_CONN_STATE_CONNECTING_CTRL 1
#define HID_CONN_STATE_CONNECTING_INTR 2
#define HID_CONN_STATE_CONFIG 3
#define HID_CONN_STATE_CONNECTED 4
#define HID_CONN_STATE_DISCONNECTING 5
#define HID_CONN_STATE_SECURITY 6

#define HID_CONN_FLAGS_IS_ORIG 0x01
#define HID_CONN_FLAGS_HIS_CTRL_CFG_DONE 0x02
#define HID_CONN_FLAGS_MY_CTRL_CFG_DONE 0x04
#define HID_CONN_FLAGS_HIS_INTR_CFG_DONE 0x08
#define HID_CONN_FLAGS_MY_INTR_CFG_DONE 0x10
#define HID_CONN_FLAGS_CONGESTED 0x20
#define HID_CONN_FLAGS_ALL_CONFIGURED 0x1E

typedef struct {
  UINT8 conn_state;
  UINT8 conn_flags;
  UINT8 ctrl_id;
  UINT16 ctrl_cid;
  UINT16 intr_cid;
  UINT16 rem_mtu_size;
  UINT16 disc_reason;
  TIMER_LIST_ENT timer_entry;
  UINT32 sec_ref; /* the pending security check's number; 0: none */
} tHID_CONN;

/* A report descriptor: its length and bytes. */
typedef struct {
  UINT16 dl_len;
  UINT8 *dsc_list;
} tHID_DEV_DSCP_INFO;

#define HID_MAX_SVC_NAME_LEN 32
#define HID_MAX_SVC_DESCR_LEN 32
#define HID_MAX_PROV_NAME_LEN 32

/* The HID service record. */
typedef struct {
  char svc_name[HID_MAX_SVC_NAME_LEN];
  char svc_descr[HID_MAX_SVC_DESCR_LEN];
  char prov_name[HID_MAX_PROV_NAME_LEN];
  UINT16 rel_num;
  UINT16 hpars_ver;
  UINT16 ssr_max_latency;
  UINT16 ssr_min_tout;
  UINT8 sub_class;
  UINT8 ctry_code;
  UINT16 sup_timeout;
  tHID_DEV_DSCP_INFO dscp_info;
  void *p_sdp_layer_rec; /* tSDP_DISC_REC of the search that read it */
} tHID_DEV_SDP_INFO;

#endif /* HIDDEFS_H */

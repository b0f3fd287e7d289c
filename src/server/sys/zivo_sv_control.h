/* The client control protocol: the control server on channel 3, the two send functions
 * every server module answers through, and the system messages ping and kill. */
#ifndef ZIVO_SV_CONTROL_H
#define ZIVO_SV_CONTROL_H

#include "include/bt_types.h"
#include "server/sys/zivo_status.h"

#define ZIVO_SYS_MSGID_PING_CMD 1
#define ZIVO_SYS_MSGID_KILL_SERVER_CMD 2

#define ZIVO_SYS_PING_DATA_LEN 996

typedef struct {
  UINT8 data[ZIVO_SYS_PING_DATA_LEN];
} tZIVO_SYS_MSGID_PING_CMD_REQ;

typedef struct {
  tZIVO_STATUS status;
  UINT8 data[ZIVO_SYS_PING_DATA_LEN];
} PACKED tZIVO_SYS_MSGID_PING_CMD_RSP;

/* Milliseconds between the kill reply and the end of the daemon. */
#define ZIVO_KILL_SERVER_DELAY_MS 500

typedef void(tZIVO_SV_CONTROL_CBACK)(BT_HDR *p_msg);

tZIVO_STATUS zivo_sv_start_control_server(tZIVO_SV_CONTROL_CBACK *p_callback);
int zivo_sv_stop_control_server(void);
tZIVO_STATUS zivo_sv_send_control_data_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id,
                                                 void *p_buffer, UINT16 length);
tZIVO_STATUS zivo_sv_send_control_status_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id,
                                                   tZIVO_STATUS status);
void zivo_sv_sys_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id, UINT8 *p_buffer, UINT16 length);
void zivo_kill_server_handler(tZIVO_CLIENT_NB client);

#endif /* ZIVO_SV_CONTROL_H */

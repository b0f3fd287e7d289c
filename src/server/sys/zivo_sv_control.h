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
/* The identity of a client's connection: while a request of that client is being served, the
 * connection the request came on; otherwise the slot's current connection. */
tZIVO_CONN_ID zivo_sv_client_conn_id(tZIVO_CLIENT_NB client);
/* TRUE while the identity is its slot's current connection: FALSE from the moment the client
 * leaves, even before the server task has been told. Any thread. */
BOOLEAN zivo_sv_conn_is_current(tZIVO_CONN_ID conn_id);
/* The same as the two sends above, for a connection that may have gone: nothing is sent
 * (ZIVO_NO_CLIENT) once the identity is no longer the slot's current one, including when the
 * client leaves while the frame is being written. A send to a client number goes to the
 * connection of the request being served, or else to the slot's current one. */
tZIVO_STATUS zivo_sv_send_control_data_to_conn(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID msg_id,
                                               void *p_buffer, UINT16 length);
tZIVO_STATUS zivo_sv_send_control_status_to_conn(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID msg_id,
                                                 tZIVO_STATUS status);
/* How a module's progress record counts: its first key_len bytes name what is counted (the
 * reports of one transfer share them), and bytes_len bytes (2 or 4) at bytes_off, little-endian,
 * hold the bytes moved since the last report. */
typedef struct {
  UINT16 key_len;
  UINT16 bytes_off;
  UINT8 bytes_len;
} tZIVO_SV_PROGRESS_FMT;
/* The records that start with the object's size (32 bits), then the bytes moved: 32 bits (the
 * file transfer modules) or 16 bits (object push). */
extern const tZIVO_SV_PROGRESS_FMT zivo_sv_progress_fmt32;
extern const tZIVO_SV_PROGRESS_FMT zivo_sv_progress_fmt16;
/* The longest progress record. */
#define ZIVO_SV_PROGRESS_REC_MAX 536
/* A progress report, for a connection: written only when the client's socket has room for it at
 * once, so that a client that reads nothing never holds up the server task and its reports
 * never pile up. A report the socket had no room for is kept per connection, module and key:
 * later reports add their bytes to it (the newest record's other fields stand), and it goes out
 * with the next report that finds room, or, at the latest, ahead of the next other frame to that
 * connection; so the bytes a client adds up are exact and a report never comes after a later
 * event. ZIVO_SEND_FAIL when the report was kept so, ZIVO_NO_CLIENT when the connection has
 * gone (what it kept is then dropped). */
tZIVO_STATUS zivo_sv_send_control_progress_to_conn(tZIVO_CONN_ID conn_id, tZIVO_MSG_ID msg_id,
                                                   const tZIVO_SV_PROGRESS_FMT *p_fmt,
                                                   const void *p_buffer, UINT16 length);
/* Server task: the request being served (slot and the connection it came on), or none. */
void zivo_sv_set_current_request(tZIVO_CLIENT_NB client, UINT16 conn_gen);

/* For request handlers, before they read a payload: TRUE when it holds at least `expected`
 * bytes; otherwise the client gets the reply (msg_id | 0x8000) with status 200 and the result
 * is FALSE. */
BOOLEAN zivo_sv_check_req_length(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id, UINT16 length,
                                 UINT16 expected);
void zivo_sv_sys_hdlr(tZIVO_CLIENT_NB client, tZIVO_MSG_ID msg_id, UINT8 *p_buffer, UINT16 length);
void zivo_kill_server_handler(tZIVO_CLIENT_NB client);

#endif /* ZIVO_SV_CONTROL_H */

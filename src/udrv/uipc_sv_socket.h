/* Unix-domain stream-socket servers: up to 34 at once, each with its listening socket, up to
 * five clients and one select thread that delivers their events to the server's user. */
#ifndef UIPC_SV_SOCKET_H
#define UIPC_SV_SOCKET_H

#include "udrv/uipc.h"

#include <poll.h>
#include <sys/select.h>

/* Index of a server; UIPC_SV_SOCKET_SERVER_MAX means "no server". */
typedef UINT8 tUIPC_SV_SOCKET_SERVER_DESC;
/* Every socket server the channels define can run at once: the two control sockets, the data
 * gateway's 20, health's 4, PAN's 7 and the NFC relay's. */
#define UIPC_SV_SOCKET_SERVER_MAX 34
#define UIPC_SV_SOCKET_MAX_CLIENT 5

/* Mode bits, fixed at start. */
typedef UINT8 tUIPC_SV_SOCKET_MODE;
#define UIPC_SV_SOCKET_MODE_NONBLOCK 0x01
#define UIPC_SV_SOCKET_MODE_RX_MASK 0x06
#define UIPC_SV_SOCKET_MODE_RX_NOTIFY 0x02
/* The user's own task reads the clients (uipc_sv_socket_user_fds, uipc_sv_socket_user_serve):
 * the server thread only accepts them, and connections, data and departures reach the user on
 * its task, in order, without a thread switch. */
#define UIPC_SV_SOCKET_MODE_RX_USER 0x04
#define UIPC_SV_SOCKET_MODE_TX_NOTIFY 0x08

/* Room for the path of a socket in an AF_UNIX address (107 characters and a terminator). */
#define UIPC_SV_SOCKET_PATH_MAX 107
#define UIPC_SV_SOCKET_NAME_LEN 100

/* Data bytes read from a client in one event 3. */
#define UIPC_SV_SOCKET_RX_MAX 2048

BOOLEAN uipc_sv_socket_init(const char *p_data);
tUIPC_SV_SOCKET_SERVER_DESC uipc_sv_socket_start_server(const char *socket_name,
                                                        tUIPC_RCV_CBACK *p_uipc_callback,
                                                        int max_client, tUIPC_SV_SOCKET_MODE mode);
BOOLEAN uipc_sv_socket_stop_server(tUIPC_SV_SOCKET_SERVER_DESC socket_desc,
                                   const char *socket_name);
BOOLEAN uipc_sv_socket_send(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                            const UINT8 *p_buffer, UINT16 length);
/* The same for one connection of the slot, named by its count (uipc_sv_socket_conn_gen), with
 * the block given as a head and a body written as one, under the slot's lock for the whole
 * block: FALSE, with nothing written, once the slot has lost that connection or serves
 * another. */
BOOLEAN uipc_sv_socket_send_conn(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                                 UINT16 conn_gen, const UINT8 *p_head, UINT16 head_len,
                                 const UINT8 *p_buffer, UINT16 length);
/* The same for a block the client may miss (a progress report): written only when the socket
 * has room for it at once, never waiting for the client to read; FALSE when it was not. */
BOOLEAN uipc_sv_socket_send_conn_if_room(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                                         UINT16 conn_gen, const UINT8 *p_head, UINT16 head_len,
                                         const UINT8 *p_buffer, UINT16 length);
/* The slot's connection count: it changes when a client takes the slot and when it leaves
 * (never 0 once the slot was used; 0 for a bad server or slot). Read by any thread. */
UINT16 uipc_sv_socket_conn_gen(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client);
/* In a server's callback, on its thread: the slot's connection count at this event. The
 * callback may run before the starter has learnt the server's descriptor. */
UINT16 uipc_sv_socket_event_conn_gen(int num_client);
BOOLEAN uipc_sv_socket_send_buf(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                                BT_HDR *p_msg);
BOOLEAN uipc_sv_socket_send_pbuf(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client,
                                 BT_HDR *p_msg);
/* Reads what the slot's client sent, at most `length` bytes. *p_conn_gen (when given) receives
 * the connection the read met (its count, uipc_sv_socket_conn_gen; the count between two clients
 * when none was there), which a later UIPC_RESET may name. */
UINT32 uipc_sv_socket_read(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, int num_client, UINT8 *p_buf,
                           UINT32 length, UINT16 *p_conn_gen = NULL);
/* Receiver of the bytes a client sent (mode RX_USER), on the user's task. */
typedef void(tUIPC_SV_SOCKET_DATA_CBACK)(int num_client, const UINT8 *p_data, int length);
/* Entries the user waits on for a server of mode RX_USER. */
#define UIPC_SV_SOCKET_USER_FDS (1 + UIPC_SV_SOCKET_MAX_CLIENT)
/* Mode RX_USER: fills UIPC_SV_SOCKET_USER_FDS poll entries (the server's notice descriptor,
 * then one per client slot, -1 where the user knows no client) and returns their number; 0 when
 * the server does not run in that mode or `max` is too small. */
int uipc_sv_socket_user_fds(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, struct pollfd *p_fds,
                            int max);
/* Mode RX_USER, on the user's task after a wait on those entries: tells the user, through the
 * server's callback, of each new client (event 1) and each client gone (event 2), and hands the
 * bytes of each ready client to p_data, at most UIPC_SV_SOCKET_RX_MAX bytes per client per
 * call. A client whose stream ends is closed here. */
void uipc_sv_socket_user_serve(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, const struct pollfd *p_fds,
                               int nfds, tUIPC_SV_SOCKET_DATA_CBACK *p_data);
BOOLEAN uipc_sv_socket_ioctl(tUIPC_SV_SOCKET_SERVER_DESC socket_desc, UINT32 request, void *param);

#endif /* UIPC_SV_SOCKET_H */

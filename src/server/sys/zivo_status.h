/* Status codes, client numbers and message ids shared by the server task and its modules. */
#ifndef ZIVO_STATUS_H
#define ZIVO_STATUS_H

#include "include/data_types.h"

typedef UINT16 tZIVO_STATUS;

#define ZIVO_SUCCESS 0
#define ZIVO_FAIL 1
#define ZIVO_BAD_PARAM 200
#define ZIVO_MSG_ID_NOT_SUPPORTED 202
#define ZIVO_NOT_IMPLEMENTED 204
#define ZIVO_NO_CLIENT 205
#define ZIVO_START_TIMEOUT 207
#define ZIVO_SEND_FAIL 209

/* A client's number, 0..4; -1 = no client. */
typedef INT16 tZIVO_CLIENT_NB;
#define ZIVO_CLIENT_NB_MAX 5
#define ZIVO_CLIENT_NONE (-1)

/* One connection of a client: its slot in the low byte and, above it, the slot's connection
 * count when it connected. A slot that serves another client since gives another identity, so
 * that a late reply or event for the one that left is dropped. 0 = none. */
typedef UINT32 tZIVO_CONN_ID;
#define ZIVO_CONN_ID_NONE 0

typedef UINT16 tZIVO_MSG_ID;
/* A reply carries the request's id with this bit; an unsolicited event its own id with the
 * other. */
#define ZIVO_MSGID_REPLY 0x8000
#define ZIVO_MSGID_EVENT 0x4000

#endif /* ZIVO_STATUS_H */

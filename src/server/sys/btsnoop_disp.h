/* btsnoop capture writer: every HCI packet that crosses the transport, in both directions,
 * appended to a btsnoop file (version 1, datalink 1002: H4-framed HCI). */
#ifndef BTSNOOP_DISP_H
#define BTSNOOP_DISP_H

#include "include/bt_types.h"

#define BTSNOOP_HEADER_LEN 16
#define BTSNOOP_RECORD_HEADER_LEN 24

void DispBtSnoopInit(const char *p_btsnoop);
void DispBtSnoopCmd(UINT8 *p);
void DispBtSnoopEvt(UINT8 *p);
void DispBtSnoopAclData(UINT8 *p, BOOLEAN is_rcvd);
/* An ACL packet of which only its 4-byte header at p was kept (its data were too long for any
 * buffer): recorded as cut, with the length the header announces as its original length. */
void DispBtSnoopAclCut(UINT8 *p, BOOLEAN is_rcvd);
void DispBtSnoopScoData(UINT8 *p, BOOLEAN is_rcvd);

extern int hci_btsnoop_fd;

#endif /* BTSNOOP_DISP_H */

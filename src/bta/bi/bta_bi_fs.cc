/* The imaging layer's file callbacks: each call is passed to the file-system call-outs with the
 * call-out event of the module slot that waits for the answer (found from the role bits of the
 * protocol event), and the answers go back to the protocol layer as its call-in messages. */
#include <string.h>

#include "bta/bi/bta_bi_int.h"
#include "bta/fs/bta_fs_co.h"

/* The protocol event id: 0x6300 | (role << 6) | call-in (1 open, 2 read, 3 write). */
#define BTA_BI_ROLE(event_id) (((event_id) >> 6) & 0x03)
#define BTA_BI_ROLE_IP 0
#define BTA_BI_ROLE_IS 1
#define BTA_BI_ROLE_RP 3
#define BTA_BI_CI_OPEN 1
#define BTA_BI_CI_READ 2
#define BTA_BI_CI_WRITE 3

/* The call-out event of a protocol event id, and the slot that now waits for its answer. */
static UINT16 bta_bi_fs_slot(UINT16 event_id, UINT8 app_id, UINT8 cmd, bool write, UINT32 size) {
  UINT8 role = (UINT8)BTA_BI_ROLE(event_id);
  /* call-out events: open 3, read 2, write 1 within each slot's range */
  UINT8 off = cmd == BTA_BI_CI_OPEN ? 3 : cmd == BTA_BI_CI_READ ? 2 : 1;
  switch (role) {
    case BTA_BI_ROLE_IS:
    case BTA_BI_ROLE_RP: {
      tBTA_BI_SR_CB *p = &bta_bis_cb.sr[role == BTA_BI_ROLE_IS ? BTA_BIS_IS_SLOT : BTA_BIS_RP_SLOT];
      p->fs_event = event_id;
      if (write)
        p->src_size = size;
      return (UINT16)(p->int_event + off);
    }
    case BTA_BI_ROLE_IP: {
      UINT8 slot = (UINT8)(app_id >> 4);
      if (slot < BTA_BIC_NUM_SLOTS) {
        tBTA_BIC_CCB *p = &bta_bic_cb.ccb[slot];
        p->fs_event = event_id;
        p->is_fs_waiting = TRUE;
        if (write)
          p->src_size = size;
      }
      break;
    }
    default:
      break;
  }
  /* the client's call-out events: open 0xC04, read 0xC03, write 0xC02 */
  return (UINT16)((BTA_ID_BIC << 8) | (1 + off));
}

void bta_bi_open(const UINT8 *p_name, UINT16 flags, UINT32 size, UINT16 event_id, UINT8 app_id) {
  UINT16 evt = bta_bi_fs_slot(event_id, app_id, BTA_BI_CI_OPEN, false, 0);
  bta_fs_co_open((const char *)p_name, flags, 0, evt, app_id);
}

void bta_bi_close(tGOEP_FD fd, UINT8 app_id) {
  bta_fs_co_close(fd, app_id);
}

void bta_bi_read(tGOEP_FD fd, void *p_data, INT16 size, UINT16 event_id, UINT8 app_id) {
  UINT16 evt = bta_bi_fs_slot(event_id, app_id, BTA_BI_CI_READ, false, 0);
  bta_fs_co_read(fd, (UINT8 *)p_data, (UINT16)(size < 0 ? 0 : size), evt, 0, app_id);
}

void bta_bi_write(tGOEP_FD fd, const void *p_data, INT16 size, UINT16 event_id, UINT8 app_id) {
  UINT16 n = (UINT16)(size < 0 ? 0 : size);
  UINT16 evt = bta_bi_fs_slot(event_id, app_id, BTA_BI_CI_WRITE, true, n);
  bta_fs_co_write(fd, (const UINT8 *)p_data, n, evt, 0, app_id);
}

void bta_bi_seek(tGOEP_FD fd, INT32 offset, INT16 origin, UINT8 app_id) {
  bta_fs_co_seek(fd, offset, origin, app_id);
}

static void bta_bi_post(BT_HDR *p, UINT16 event_id, UINT8 handle) {
  p->event = event_id;
  p->layer_specific = handle;
  GKI_send_msg(BTU_TASK, TASK_MBOX_0, p);
}

void bta_bi_goep_open_rsp(UINT8 handle, tGOEP_FD fd, tGOEP_STATUS status, UINT32 file_size,
                          UINT16 event_id) {
  tGOEP_OPEN_RSP *p = (tGOEP_OPEN_RSP *)GKI_getbuf(sizeof(tGOEP_OPEN_RSP));
  if (p == NULL)
    return;
  memset(p, 0, sizeof(*p));
  p->fd = fd;
  p->status = status;
  p->file_size = file_size;
  bta_bi_post(&p->hdr, event_id, handle);
}

void bta_bi_goep_read_rsp(UINT8 handle, tGOEP_FD fd, tGOEP_STATUS status, UINT16 bytes_read,
                          UINT16 event_id) {
  tGOEP_READ_RSP *p = (tGOEP_READ_RSP *)GKI_getbuf(sizeof(tGOEP_READ_RSP));
  if (p == NULL)
    return;
  memset(p, 0, sizeof(*p));
  p->fd = fd;
  p->status = status;
  p->bytes_read = bytes_read;
  bta_bi_post(&p->hdr, event_id, handle);
}

void bta_bi_goep_write_rsp(UINT8 handle, tGOEP_FD fd, tGOEP_STATUS status, UINT16 event_id) {
  tGOEP_WRITE_RSP *p = (tGOEP_WRITE_RSP *)GKI_getbuf(sizeof(tGOEP_WRITE_RSP));
  if (p == NULL)
    return;
  memset(p, 0, sizeof(*p));
  p->fd = fd;
  p->status = status;
  bta_bi_post(&p->hdr, event_id, handle);
}

void bta_bi_goep_direntry_rsp(UINT8 handle, tGOEP_STATUS status, UINT16 event_id) {
  tGOEP_DIRENTRY_RSP *p = (tGOEP_DIRENTRY_RSP *)GKI_getbuf(sizeof(tGOEP_DIRENTRY_RSP));
  if (p == NULL)
    return;
  memset(p, 0, sizeof(*p));
  p->status = status;
  bta_bi_post(&p->hdr, event_id, handle);
}

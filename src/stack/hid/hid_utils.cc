/* Helpers of both HID sides: frame buffers and the segmentation of one transaction. */
#include <stdint.h>
#include <string.h>

#include "disp/hcidisp.h"
#include "gki/gki.h"
#include "stack/hid/hid_int.h"

/* Numbers the security checks of both sides, so that no two pending ones share a reference. */
static UINT32 hid_sec_seq;

void *hid_sec_ref_new(tHID_CONN *p_hcon) {
  if (++hid_sec_seq == 0)
    hid_sec_seq = 1;
  p_hcon->sec_ref = hid_sec_seq;
  return (void *)(uintptr_t)hid_sec_seq;
}

BOOLEAN hid_sec_ref_take(tHID_CONN *p_hcon, const BD_ADDR peer, const BD_ADDR bd_addr,
                         void *p_ref) {
  if (p_hcon->conn_state != HID_CONN_STATE_SECURITY || p_hcon->sec_ref == 0 ||
      p_hcon->sec_ref != (UINT32)(uintptr_t)p_ref || bd_addr == NULL || bdcmp(peer, bd_addr) != 0)
    return FALSE;
  p_hcon->sec_ref = 0;
  return TRUE;
}

BT_HDR *hid_get_frame_buf(UINT16 len) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + HID_FRAME_OFFSET + len));
  if (p_buf == NULL)
    return NULL;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  p_buf->offset = HID_FRAME_OFFSET;
  p_buf->len = 0;
  return p_buf;
}

/* A new frame: the header and `len` bytes. */
static BT_HDR *hid_new_frame(UINT8 hdr, const UINT8 *p_data, UINT16 len) {
  BT_HDR *p_frame = hid_get_frame_buf((UINT16)(1 + len));
  if (p_frame == NULL)
    return NULL;
  UINT8 *p = (UINT8 *)(p_frame + 1) + p_frame->offset;
  p[0] = hdr;
  if (len)
    memcpy(p + 1, p_data, len);
  p_frame->len = (UINT16)(1 + len);
  return p_frame;
}

/* The header put in front of what remains of the caller's buffer; a copy when the buffer has
 * no room in front. */
static BT_HDR *hid_frame_in_place(UINT8 hdr, BT_HDR *p_buf) {
  if (p_buf->offset < HID_FRAME_OFFSET) {
    BT_HDR *p_frame = hid_new_frame(hdr, (UINT8 *)(p_buf + 1) + p_buf->offset, p_buf->len);
    GKI_freebuf(p_buf);
    return p_frame;
  }
  p_buf->offset--;
  p_buf->len++;
  *((UINT8 *)(p_buf + 1) + p_buf->offset) = hdr;
  p_buf->event = 0;
  p_buf->layer_specific = 0;
  return p_buf;
}

tHID_STATUS hid_snd_frames(UINT16 cid, BOOLEAN is_ctrl, UINT8 trans_type, UINT8 param,
                           const UINT8 *p_small, UINT8 small_len, BT_HDR *p_buf, UINT16 limit) {
  if (limit < 2) {
    /* A frame must carry the header and at least one byte to make progress. */
    if (p_buf != NULL)
      GKI_freebuf(p_buf);
    return HID_ERR_INVALID_PARAM;
  }
  UINT8 hdr = HID_BUILD_HDR(trans_type, param);
  BOOLEAN first = TRUE;
  for (;;) {
    BT_HDR *p_frame;
    BOOLEAN last;
    if (p_buf == NULL) {
      p_frame = hid_new_frame(hdr, p_small, small_len);
      last = TRUE;
    } else if (p_buf->len < limit) {
      p_frame = hid_frame_in_place(hdr, p_buf);
      p_buf = NULL;
      last = TRUE;
    } else {
      p_frame = hid_new_frame(hdr, (UINT8 *)(p_buf + 1) + p_buf->offset, (UINT16)(limit - 1));
      if (p_frame != NULL) {
        p_buf->offset = (UINT16)(p_buf->offset + limit - 1);
        p_buf->len = (UINT16)(p_buf->len - (limit - 1));
      }
      last = FALSE;
    }
    if (p_frame == NULL) {
      if (p_buf != NULL)
        GKI_freebuf(p_buf);
      return HID_ERR_NO_RESOURCES;
    }
    UINT16 frame_len = p_frame->len;
    DispHidFrame(p_frame, FALSE, is_ctrl);
    UINT8 rc = L2CA_DataWrite(cid, p_frame);
    if (rc == L2CAP_DW_FAILED || (rc == L2CAP_DW_CONGESTED && !last)) {
      /* L2CAP takes nothing more on the channel: the rest of the transaction is dropped. */
      if (p_buf != NULL)
        GKI_freebuf(p_buf);
      return HID_ERR_CONGESTED;
    }
    if (last) {
      if (frame_len == limit) {
        /* A last frame of exactly the limit says "more follows": an empty DATC ends it. */
        if (rc == L2CAP_DW_CONGESTED)
          return HID_ERR_CONGESTED;
        hdr = HID_BUILD_HDR(HID_TRANS_DATAC, param);
        p_frame = hid_new_frame(hdr, NULL, 0);
        if (p_frame == NULL)
          return HID_ERR_NO_RESOURCES;
        DispHidFrame(p_frame, FALSE, is_ctrl);
        if (L2CA_DataWrite(cid, p_frame) == L2CAP_DW_FAILED)
          return HID_ERR_CONGESTED;
      }
      return HID_SUCCESS;
    }
    if (first) {
      hdr = HID_BUILD_HDR(HID_TRANS_DATAC, param);
      first = FALSE;
    }
  }
}

void hid_conn_close_channels(tHID_CONN *p_hcon) {
  if (p_hcon->ctrl_cid == 0 && p_hcon->intr_cid == 0) {
    p_hcon->conn_state = HID_CONN_STATE_UNUSED;
    return;
  }
  p_hcon->conn_state = HID_CONN_STATE_DISCONNECTING;
  /* Each request may complete at once: the ids are taken from copies. */
  UINT16 intr = p_hcon->intr_cid, ctrl = p_hcon->ctrl_cid;
  if (intr != 0)
    L2CA_DisconnectReq(intr);
  if (ctrl != 0)
    L2CA_DisconnectReq(ctrl);
}

void hid_conn_answer_cfg(tHID_CONN *p_hcon, UINT16 cid, tL2CAP_CFG_INFO *p_cfg, UINT16 max_mtu) {
  if (!p_cfg->mtu_present || p_cfg->mtu > max_mtu)
    p_hcon->rem_mtu_size = max_mtu;
  else
    p_hcon->rem_mtu_size = p_cfg->mtu;
  p_cfg->flush_to_present = FALSE;
  p_cfg->mtu_present = FALSE;
  p_cfg->result = L2CAP_CFG_OK;
  L2CA_ConfigRsp(cid, p_cfg);
  if (cid == p_hcon->ctrl_cid)
    p_hcon->conn_flags |= HID_CONN_FLAGS_HIS_CTRL_CFG_DONE;
  else
    p_hcon->conn_flags |= HID_CONN_FLAGS_HIS_INTR_CFG_DONE;
}

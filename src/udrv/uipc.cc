/* The channel layer: binds each channel number to its transport module and dispatches the
 * public operations to it. */
#include "udrv/uipc.h"

#include "gki/gki.h"
#include "include/bt_trace.h"
#include "udrv/uipc_int.h"
#include "udrv/uipc_sv_control.h"

#include <stdio.h>
#include <string.h>

// Public entry points for the daemon's local IPC: each compares the channel number with fixed
// constants and ranges and hands the call to a transport module. UIPC_Init has to run first, since
// it stores the path prefix in uipc_cb and sets up the modules. A user then opens a channel, moves
// data with the send and read calls, adjusts it with UIPC_Ioctl and closes it. Beyond the prefix
// nothing is remembered here, so open state, locking and threads belong to the modules. A number
// that an operation does not serve yields FALSE or 0, and a close of it does nothing.
tUIPC uipc_cb;

// Both ends are included. The macro evaluates ch twice, so an argument with side effects must not
// be passed.
#define IN_RANGE(ch, lo, hi) ((ch) >= (lo) && (ch) <= (hi))

// Must not run while a channel is in use: uipc_fifo_init clears the FIFO records and
// uipc_sv_av_init resets its descriptor, neither closing what was open. The prefix is copied, so
// p_data may go away afterwards; 99 characters fit and a longer prefix is cut.
void UIPC_Init(void *p_data) {
  const char *p_prefix = (const char *)p_data;
  // NULL and an empty string both select the working directory. The FIFO module joins prefix and
  // name without a separator, so a directory prefix must bring its own trailing slash, as the
  // default does.
  if (p_prefix != NULL && p_prefix[0] != 0)
    snprintf(uipc_cb.path, sizeof(uipc_cb.path), "%s", p_prefix);
  else
    snprintf(uipc_cb.path, sizeof(uipc_cb.path), "./");

  uipc_sv_socket_init(uipc_cb.path);
  // The FIFO module keeps this pointer and reads it at each later open, so the prefix must stay in
  // static storage and not in a local buffer.
  uipc_fifo_init(uipc_cb.path);
  uipc_rb_init(uipc_cb.path);
  uipc_sv_control_init();
  uipc_sv_hh_init();
  // Needed although uipc_sv_av_cb starts out zeroed: it sets desc to -1, whereas a desc of 0 would
  // make uipc_sv_av_open report the channel as already open and do nothing.
  uipc_sv_av_init();
  uipc_avk_init(uipc_cb.path);
  uipc_pbc_init(uipc_cb.path);
  uipc_pbs_init(uipc_cb.path);
  uipc_mce_rx_init(uipc_cb.path);
  uipc_mce_tx_init(uipc_cb.path);
  uipc_sv_sco_init();
  uipc_sv_dg_init();
  uipc_sv_pan_init();
  uipc_sv_hl_init();
  uipc_sv_nsa_init();
  uipc_sac_init(uipc_cb.path);
  uipc_sv_lite_init();
  uipc_mesh_init(uipc_cb.path);
}

// The channel constants do not overlap, so the order of the tests does not affect the result.
// Where a module's open takes no callback, as for HH, AVK and SAC, p_cback is dropped here without
// notice.
BOOLEAN UIPC_Open(tUIPC_CH_ID ch_id, tUIPC_RCV_CBACK *p_cback) {
  if (ch_id == UIPC_CH_ID_LITE)
    return uipc_sv_lite_open(ch_id, p_cback);
  if (ch_id == UIPC_CH_ID_CTRL || ch_id == UIPC_CH_ID_CTRL_2)
    return uipc_sv_control_open(ch_id, p_cback);
  if (ch_id == UIPC_CH_ID_HH)
    return uipc_sv_hh_open();
  // Channels 5 and 6 share one ring and one callback. With 5 open, opening 6 returns TRUE at once
  // and leaves the first callback registered.
  if (IN_RANGE(ch_id, UIPC_CH_ID_AV_AUDIO, UIPC_CH_ID_AV_AUDIO_2))
    return uipc_sv_av_open(ch_id, p_cback);
  if (IN_RANGE(ch_id, UIPC_CH_ID_AVK_AUDIO, UIPC_CH_ID_AVK_AUDIO_2))
    return uipc_avk_open();
  if (ch_id == UIPC_CH_ID_SCO)
    return uipc_sv_sco_open(p_cback);
  if (IN_RANGE(ch_id, UIPC_CH_ID_DG_FIRST, UIPC_CH_ID_DG_LAST))
    return uipc_sv_dg_open(ch_id, p_cback);
  if (IN_RANGE(ch_id, UIPC_CH_ID_HL_FIRST, UIPC_CH_ID_HL_LAST))
    return uipc_sv_hl_open(ch_id, p_cback);
  if (ch_id == UIPC_CH_ID_NSA)
    return uipc_sv_nsa_open(ch_id, p_cback);
  if (IN_RANGE(ch_id, UIPC_CH_ID_PBC_FIRST, UIPC_CH_ID_PBC_LAST))
    return uipc_pbc_open(ch_id);
  if (ch_id == UIPC_CH_ID_PBS)
    return uipc_pbs_open(p_cback);
  if (IN_RANGE(ch_id, UIPC_CH_ID_MCE_RX_FIRST, UIPC_CH_ID_MCE_RX_LAST))
    return uipc_mce_rx_open(ch_id);
  if (IN_RANGE(ch_id, UIPC_CH_ID_MCE_TX_FIRST, UIPC_CH_ID_MCE_TX_LAST))
    return uipc_mce_tx_open(ch_id, p_cback);
  if (ch_id == UIPC_CH_ID_SAC)
    return uipc_sac_open();
  if (IN_RANGE(ch_id, UIPC_CH_ID_PAN_FIRST, UIPC_CH_ID_PAN_LAST))
    return uipc_sv_pan_open(ch_id, p_cback);
  if (IN_RANGE(ch_id, UIPC_CH_ID_MESH_FIRST, UIPC_CH_ID_MESH_LAST))
    return uipc_mesh_open(ch_id);
  // Reached by numbers outside the tests above, such as 0, 2, 10, 36, 37 and 47.
  return FALSE;
}

// Can block: an AV close returns after the reader thread has left and waits for a callback under
// way, unless it is called from that callback. The caller must therefore hold no lock its callback
// needs. As the AV close takes no channel number, closing 5 also ends 6.
void UIPC_Close(tUIPC_CH_ID ch_id) {
  if (ch_id == UIPC_CH_ID_LITE)
    uipc_sv_lite_close(ch_id);
  else if (ch_id == UIPC_CH_ID_CTRL || ch_id == UIPC_CH_ID_CTRL_2)
    uipc_sv_control_close(ch_id);
  else if (ch_id == UIPC_CH_ID_HH)
    uipc_sv_hh_close();
  else if (IN_RANGE(ch_id, UIPC_CH_ID_AV_AUDIO, UIPC_CH_ID_AV_AUDIO_2))
    uipc_sv_av_close();
  else if (IN_RANGE(ch_id, UIPC_CH_ID_AVK_AUDIO, UIPC_CH_ID_AVK_AUDIO_2))
    uipc_avk_close();
  else if (ch_id == UIPC_CH_ID_SCO)
    uipc_sv_sco_close();
  else if (IN_RANGE(ch_id, UIPC_CH_ID_DG_FIRST, UIPC_CH_ID_DG_LAST))
    uipc_sv_dg_close(ch_id);
  else if (IN_RANGE(ch_id, UIPC_CH_ID_HL_FIRST, UIPC_CH_ID_HL_LAST))
    uipc_sv_hl_close(ch_id);
  else if (ch_id == UIPC_CH_ID_NSA)
    uipc_sv_nsa_close(ch_id);
  else if (IN_RANGE(ch_id, UIPC_CH_ID_PBC_FIRST, UIPC_CH_ID_PBC_LAST))
    uipc_pbc_close(ch_id);
  else if (ch_id == UIPC_CH_ID_PBS)
    uipc_pbs_close();
  else if (IN_RANGE(ch_id, UIPC_CH_ID_MCE_RX_FIRST, UIPC_CH_ID_MCE_RX_LAST))
    uipc_mce_rx_close(ch_id);
  else if (IN_RANGE(ch_id, UIPC_CH_ID_MCE_TX_FIRST, UIPC_CH_ID_MCE_TX_LAST))
    uipc_mce_tx_close(ch_id);
  else if (ch_id == UIPC_CH_ID_SAC)
    uipc_sac_close();
  else if (IN_RANGE(ch_id, UIPC_CH_ID_PAN_FIRST, UIPC_CH_ID_PAN_LAST))
    uipc_sv_pan_close(ch_id);
  else if (IN_RANGE(ch_id, UIPC_CH_ID_MESH_FIRST, UIPC_CH_ID_MESH_LAST))
    uipc_mesh_close(ch_id);
}

BOOLEAN UIPC_Send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  if (ch_id == UIPC_CH_ID_LITE)
    return uipc_sv_lite_send(ch_id, msg_evt, p_buf, msglen);
  if (ch_id == UIPC_CH_ID_CTRL || ch_id == UIPC_CH_ID_CTRL_2)
    return uipc_sv_control_send(ch_id, msg_evt, p_buf, msglen);
  if (ch_id == UIPC_CH_ID_NSA)
    return uipc_sv_nsa_send(ch_id, msg_evt, p_buf, msglen);
  if (ch_id == UIPC_CH_ID_HH)
    return uipc_sv_hh_send(p_buf, msglen);
  if (IN_RANGE(ch_id, UIPC_CH_ID_AV_AUDIO, UIPC_CH_ID_AVK_AUDIO_2))
    return uipc_avk_send(p_buf, msglen);
  if (ch_id == UIPC_CH_ID_SCO)
    return uipc_sv_sco_send(p_buf, msglen);
  if (IN_RANGE(ch_id, UIPC_CH_ID_PBC_FIRST, UIPC_CH_ID_PBC_LAST))
    return uipc_pbc_send(ch_id, msg_evt, p_buf, msglen);
  if (ch_id == UIPC_CH_ID_PBS)
    return uipc_pbs_send(p_buf, msglen);
  if (IN_RANGE(ch_id, UIPC_CH_ID_MCE_RX_FIRST, UIPC_CH_ID_MCE_RX_LAST))
    return uipc_mce_rx_send(ch_id, msg_evt, p_buf, msglen);
  if (IN_RANGE(ch_id, UIPC_CH_ID_MCE_TX_FIRST, UIPC_CH_ID_MCE_TX_LAST))
    return uipc_mce_tx_send(ch_id, msg_evt, p_buf, msglen);
  if (ch_id == UIPC_CH_ID_SAC)
    return uipc_sac_send(p_buf, msglen);
  if (IN_RANGE(ch_id, UIPC_CH_ID_MESH_FIRST, UIPC_CH_ID_MESH_LAST))
    return uipc_mesh_send(ch_id, msg_evt, p_buf, msglen);
  // One range covers both DG (11 to 30) and HL (31 to 34) because they are adjacent. A channel
  // type placed between them would need this test split.
  if (IN_RANGE(ch_id, UIPC_CH_ID_DG_FIRST, UIPC_CH_ID_HL_LAST) ||
      IN_RANGE(ch_id, UIPC_CH_ID_PAN_FIRST, UIPC_CH_ID_PAN_LAST)) {
    APPL_TRACE_ERROR("UIPC_Send not implemented for this channel:%d (use UIPC_SendBuf instead)",
                     ch_id);
    return FALSE;
  }
  APPL_TRACE_ERROR("UIPC_Send not implemented for this channel:%d", ch_id);
  return FALSE;
}

// On the FIFO path a fully written message is freed and TRUE returned, while FALSE leaves it with
// the caller. A caller must not touch the message after TRUE.
BOOLEAN UIPC_SendBuf(tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  // Checked first because the fallback at the end writes into the message.
  if (p_msg == NULL)
    return FALSE;
  if (ch_id == UIPC_CH_ID_LITE)
    return uipc_sv_lite_send_buf(ch_id, p_msg);
  if (IN_RANGE(ch_id, UIPC_CH_ID_DG_FIRST, UIPC_CH_ID_DG_LAST))
    return uipc_sv_dg_send_buf(ch_id, p_msg);
  if (IN_RANGE(ch_id, UIPC_CH_ID_HL_FIRST, UIPC_CH_ID_HL_LAST))
    return uipc_sv_hl_send_buf(ch_id, p_msg);
  if (IN_RANGE(ch_id, UIPC_CH_ID_PAN_FIRST, UIPC_CH_ID_PAN_LAST))
    return uipc_sv_pan_send_buf(ch_id, p_msg);
  if (IN_RANGE(ch_id, UIPC_CH_ID_AVK_AUDIO, UIPC_CH_ID_AVK_AUDIO_2))
    return uipc_avk_send_buf(p_msg);
  if (IN_RANGE(ch_id, UIPC_CH_ID_PBC_FIRST, UIPC_CH_ID_PBC_LAST))
    return uipc_pbc_send_buf(ch_id, p_msg);
  if (ch_id == UIPC_CH_ID_PBS)
    return uipc_pbs_send_buf(p_msg);
  if (IN_RANGE(ch_id, UIPC_CH_ID_MCE_RX_FIRST, UIPC_CH_ID_MCE_RX_LAST))
    return uipc_mce_rx_send_buf(ch_id, p_msg);
  if (IN_RANGE(ch_id, UIPC_CH_ID_MCE_TX_FIRST, UIPC_CH_ID_MCE_TX_LAST))
    return uipc_mce_tx_send_buf(ch_id, p_msg);
  if (ch_id == UIPC_CH_ID_SAC)
    return uipc_sac_send_buf(p_msg);
  if (IN_RANGE(ch_id, UIPC_CH_ID_MESH_FIRST, UIPC_CH_ID_MESH_LAST))
    return uipc_mesh_send_buf(ch_id, p_msg);
  APPL_TRACE_ERROR("UIPC_SendBuf not implemented for this channel:%d (use UIPC_Send instead)",
                   ch_id);
  // The message is not freed and stays with the caller. The FIFO module sets the same value 1 on a
  // message that still has bytes to send.
  p_msg->layer_specific = 1;
  return FALSE;
}

// Returns the number of bytes read. A 0 does not tell an empty channel from a failure, as
// uipc_sv_av_read also turns errors into 0. Only the DG, HL and PAN reads get p_msg_evt, so for
// other channels the caller's variable keeps its old value.
UINT32 UIPC_Read(tUIPC_CH_ID ch_id, UINT16 *p_msg_evt, UINT8 *p_buf, UINT32 len) {
  if (IN_RANGE(ch_id, UIPC_CH_ID_AV_AUDIO, UIPC_CH_ID_AV_AUDIO_2))
    return uipc_sv_av_read(p_buf, len);
  if (ch_id == UIPC_CH_ID_SCO)
    return uipc_sv_sco_read(p_buf, len);
  // These reads take a 16-bit length, so a larger request is limited: 70000 becomes 65535, where a
  // bare cast would give 4464 and turn 65536 into 0. The caller has to go by the returned count.
  UINT16 buflen = len > 0xFFFF ? 0xFFFF : (UINT16)len;
  if (IN_RANGE(ch_id, UIPC_CH_ID_DG_FIRST, UIPC_CH_ID_DG_LAST))
    return uipc_sv_dg_read(ch_id, p_buf, buflen, p_msg_evt);
  if (IN_RANGE(ch_id, UIPC_CH_ID_HL_FIRST, UIPC_CH_ID_HL_LAST))
    return uipc_sv_hl_read(ch_id, p_buf, buflen, p_msg_evt);
  if (IN_RANGE(ch_id, UIPC_CH_ID_PAN_FIRST, UIPC_CH_ID_PAN_LAST))
    return uipc_sv_pan_read(ch_id, p_buf, buflen, p_msg_evt);
  if (ch_id == UIPC_CH_ID_PBS)
    return uipc_pbs_read(p_buf, len);
  if (IN_RANGE(ch_id, UIPC_CH_ID_MCE_TX_FIRST, UIPC_CH_ID_MCE_TX_LAST))
    return uipc_mce_tx_read(ch_id, p_buf, len);
  if (ch_id == UIPC_CH_ID_SAC)
    return uipc_sac_read(p_buf, len);
  // Answers 0 without the error trace below.
  if (IN_RANGE(ch_id, UIPC_CH_ID_AVK_AUDIO, UIPC_CH_ID_AVK_AUDIO_2))
    return 0;
  APPL_TRACE_ERROR("UIPC_Read not implemented for channel id:%d", ch_id);
  return 0;
}

BOOLEAN UIPC_ReadBuf(tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  return FALSE;
}

// Gives the trace text for a request. The strings are static and must not be freed.
static const char *uipc_ioctl_name(UINT32 request) {
  static const char *const names[] = {
      "UIPC_REQ_TX_FLUSH", "UIPC_REQ_RX_FLUSH", "UIPC_WRITE_BLOCK",  "UIPC_WRITE_NONBLOCK",
      "UIPC_REG_CBACK",    "UIPC_SET_RX_WM",    "UIPC_REQ_TX_READY", "UIPC_REQ_RX_READY",
      "UIPC_RESET",        "UIPC_READ_ERROR"};
  // The index works only if the request codes start at 1 and run without gaps in the table's
  // order, so code 5 picks names[4]. A new code needs its string at the matching place and the
  // upper bound moved.
  if (request >= UIPC_REQ_TX_FLUSH && request <= UIPC_READ_ERROR)
    return names[request - 1];
  return "Unknown IOCTL Request";
}

// The meaning of param depends on the request and is left to the module. For AV, UIPC_REG_CBACK
// takes the callback itself, with NULL withdrawing it, and UIPC_SET_RX_WM takes the byte count
// cast to a pointer, with 0 ignored.
BOOLEAN UIPC_Ioctl(tUIPC_CH_ID ch_id, UINT32 request, void *param) {
  APPL_TRACE_DEBUG("UIPC_Ioctl ChId:%d Request:%s (%d)", ch_id, uipc_ioctl_name(request),
                   (int)request);
  if (IN_RANGE(ch_id, UIPC_CH_ID_AV_AUDIO, UIPC_CH_ID_AV_AUDIO_2))
    return uipc_sv_av_ioctl(request, param);
  if (ch_id == UIPC_CH_ID_SCO)
    return uipc_sv_sco_ioctl(request, param);
  if (IN_RANGE(ch_id, UIPC_CH_ID_DG_FIRST, UIPC_CH_ID_DG_LAST))
    return uipc_sv_dg_ioctl(ch_id, request, param);
  if (IN_RANGE(ch_id, UIPC_CH_ID_HL_FIRST, UIPC_CH_ID_HL_LAST))
    return uipc_sv_hl_ioctl(ch_id, request, param);
  if (IN_RANGE(ch_id, UIPC_CH_ID_PAN_FIRST, UIPC_CH_ID_PAN_LAST))
    return uipc_sv_pan_ioctl(ch_id, request, param);
  APPL_TRACE_ERROR("UIPC_Ioctl not implemented for channel id:%d", ch_id);
  return FALSE;
}

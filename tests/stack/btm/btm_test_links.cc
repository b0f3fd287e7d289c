// Link-level neighbours of the device manager for its unit test: the transport hand-off posts
// to the transport task's mailbox (as the real one does), the rest does nothing.
#include "gki/gki.h"
#include "include/bt_trace.h"

UINT8 appl_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 l2c_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 rfc_trace_level = BT_TRACE_LEVEL_DEBUG;
UINT8 sdp_trace_level = BT_TRACE_LEVEL_DEBUG;

void zem_hcisu_send(BT_HDR *p_msg, UINT16 event) {
  p_msg->event = event;
  GKI_send_msg(HCISU_TASK, TASK_MBOX_2, p_msg);
}
/* Packets handed to the trace hooks on their way out. */
int g_disp_sent_count;
void zem_hcisu_disp_sent(BT_HDR *) {
  g_disp_sent_count++;
}
void ZEM_InitStack(void) {}
void PLATFORM_DisableHciTransport(BOOLEAN) {}
void bta_sys_dev_init(void) {}

/* The lite channel: frames sent are recorded (with the completion slot of a command). The voice
 * channel: its two rings are byte queues. */
#include "btm_test_util.h"
#include "stack/hcic/hcimsgs.h"
#include "udrv/uipc.h"

std::vector<LiteFrame> &LiteFrames() {
  static std::vector<LiteFrame> frames;
  return frames;
}
bool g_lite_open_ok = true;
BOOLEAN UIPC_Open(tUIPC_CH_ID ch_id, tUIPC_RCV_CBACK *p_cback) {
  return ch_id == UIPC_CH_ID_LITE && g_lite_open_ok;
}
void UIPC_Close(tUIPC_CH_ID ch_id) {}
std::vector<uint8_t> &VoiceUplink() {
  static std::vector<uint8_t> bytes;
  return bytes;
}
std::vector<uint8_t> &VoiceDownlink() {
  static std::vector<uint8_t> bytes;
  return bytes;
}
BOOLEAN UIPC_Send(tUIPC_CH_ID ch_id, UINT16 msg_evt, UINT8 *p_buf, UINT16 msglen) {
  if (ch_id == UIPC_CH_ID_SCO) {
    VoiceDownlink().insert(VoiceDownlink().end(), p_buf, p_buf + msglen);
    return TRUE;
  }
  LiteFrames().push_back({msg_evt, std::vector<uint8_t>(p_buf, p_buf + msglen), nullptr});
  return TRUE;
}
/* Weak: a program with channel fakes of its own keeps them. */
__attribute__((weak)) UINT32 UIPC_Read(tUIPC_CH_ID ch_id, UINT16 *, UINT8 *p_buf, UINT32 len) {
  std::vector<uint8_t> &up = VoiceUplink();
  if (ch_id != UIPC_CH_ID_SCO)
    return 0;
  UINT32 n = len < up.size() ? len : (UINT32)up.size();
  std::copy(up.begin(), up.begin() + n, p_buf);
  up.erase(up.begin(), up.begin() + n);
  return n;
}
__attribute__((weak)) BOOLEAN UIPC_Ioctl(tUIPC_CH_ID ch_id, UINT32 request, void *) {
  if (ch_id == UIPC_CH_ID_SCO && request == UIPC_REQ_RX_FLUSH)
    VoiceUplink().clear();
  return TRUE;
}
BOOLEAN UIPC_SendBuf(tUIPC_CH_ID ch_id, BT_HDR *p_msg) {
  const uint8_t *d = (const uint8_t *)(p_msg + 1) + p_msg->offset;
  LiteFrames().push_back(
      {p_msg->event, std::vector<uint8_t>(d, d + p_msg->len),
       p_msg->offset >= HCIC_CPLT_SLOT_SIZE ? hcic_get_cplt_cback(p_msg).p_vsc : nullptr});
  GKI_freebuf(p_msg);
  return TRUE;
}
BOOLEAN zivo_sv_check_auth_for_sdp(BD_ADDR) {
  return FALSE;
}

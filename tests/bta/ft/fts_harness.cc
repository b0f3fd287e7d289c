// See fts_harness.h.
#include "fts_harness.h"

#include <cstring>

#include "fake_gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/sdp/sdp_int.h"

namespace fttest {

const obxpeer::Bytes kFtpTarget = {0xF9, 0xEC, 0x7B, 0xC4, 0x95, 0x3C, 0x11, 0xD2,
                                   0x98, 0x4E, 0x52, 0x54, 0x00, 0xDC, 0x9E, 0x09};

// The file transfer server is not started here: its control block is left zeroed, so the test has
// to enable it before FtsPort can find a session.
void FtsStackReset() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  memset(btm_cb.btm_scn, 0, sizeof(btm_cb.btm_scn));
  obxtest::ResetPorts();
  OBX_Init();
  sdp_init();
  bta_sys_init();
  memset(&bta_fts_cb, 0, sizeof(bta_fts_cb));
}

void FtsRun() {
  // Handling a message may post to either mailbox, so passes repeat until one finds both empty;
  // only then does the settle run come.
  for (;;) {
    bool moved = false;
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_0)) {
      moved = true;
      if (p->event == BT_EVT_TO_OBX_CL_MSG)
        obx_cl_proc_evt(p + 1);
      else if (p->event == BT_EVT_TO_OBX_SR_MSG)
        obx_sr_proc_evt(p + 1);
      // The OBEX handlers get only the payload behind the header, so the buffer is freed here,
      // also when the event matched neither.
      GKI_freebuf(p);
    }
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2)) {
      moved = true;
      // Here the whole buffer is handed over and not touched again, unlike in the loop above.
      bta_sys_event(p);
    }
    if (moved)
      continue;
    /* As the stack task after its mailboxes: the settle run hands on what was kept for want of a
     * buffer, which may post again. */
    btu_process_pend();
    if (zivo::fake::MboxCount(BTU_TASK, TASK_MBOX_0) == 0 &&
        zivo::fake::MboxCount(BTU_TASK, TASK_MBOX_2) == 0)
      return;
  }
}

uint16_t FtsPort() {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(bta_fts_cb.obx_handle);
  // Port 0 stands for no session.
  return p_scb != nullptr ? p_scb->ll_cb.port.port_handle : 0;
}

std::vector<obxpeer::Bytes> FtsSend(const obxpeer::Bytes &pkt) {
  uint16_t h = FtsPort();
  // Drops earlier output, so that the result holds only what this packet brought about.
  obxtest::Port(h).written.clear();
  obxtest::PeerSends(h, pkt);
  FtsRun();
  return FtsTakeWritten();
}

std::vector<obxpeer::Bytes> FtsTakeWritten() {
  uint16_t h = FtsPort();
  // The assembler lasts for this call only: bytes short of a whole packet are not kept for the
  // next take.
  obxpeer::Assembler a;
  a.Feed(obxtest::Port(h).written);
  obxtest::Port(h).written.clear();
  std::vector<obxpeer::Bytes> out;
  while (auto p = a.Next())
    out.push_back(*p);
  return out;
}

obxpeer::Bytes FtsPeerConnect(obxpeer::Client &client, const BD_ADDR addr) {
  obxtest::PeerConnects(FtsPort(), addr);
  std::vector<obxpeer::Bytes> rsps =
      FtsSend(client.Connect({obxpeer::HdrBytes(obxpeer::kTarget, kFtpTarget)}));
  // With no response or several, the client is told nothing and the caller gets empty bytes.
  if (rsps.size() != 1)
    return {};
  client.OnConnectRsp(rsps[0]);
  return rsps[0];
}

}  // namespace fttest

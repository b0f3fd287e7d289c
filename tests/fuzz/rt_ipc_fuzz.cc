// Audio routing under the controller: its route information in either form, its answers and
// indications on the lite stack's IPC, the IPC link opening or failing, ACL reservations
// completing, mixed with the users' requests and time passing. Each step runs what it posted.
#include <cstdint>
#include <cstring>

#include "bta/rt/bta_rt_int.h"
#include "bta/sys/bta_sys.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"

namespace {

using zivo::fuzz::Bytes;
using zivo::fuzz::Input;

void Cback(tBTA_RT_EVT, tBTA_RT *) {}

// Handling a message can post further ones to the same mailbox, so the loop reads until the
// mailbox is empty. The bound of 256 ends a run whose handlers keep posting.
void Run() {
  for (int guard = 0; guard < 256; guard++) {
    BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
    if (p == NULL)
      return;
    bta_sys_event(p);
  }
  // Reached only after 256 messages were handled; what is still queued is freed unhandled, so none
  // of it carries over into the next step.
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
    GKI_freebuf(p);
}

// Goes one second at a time: the timer update comes at most once per second and only while TIMER_1
// runs, and what it posts is handled before the next second starts. The tick count is read for its
// effect alone; its result is dropped.
void Seconds(int n) {
  for (int s = 0; s < n; s++) {
    for (int k = 0; k < 99; k++)
      GKI_get_tick_count();
    if (zivo::fake::TimerRunning(BTU_TASK, TIMER_1))
      bta_sys_timer_update();
    Run();
  }
}

// Sends a message that is a bare header, zeroed but for the event and layer_specific. With no
// buffer to be had, the step does nothing.
void Post(UINT16 event, UINT16 ls) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  if (p == NULL)
    return;
  memset(p, 0, sizeof(*p));
  p->event = event;
  p->layer_specific = ls;
  bta_sys_sendmsg(p);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ZEM_Init();
  btm_init();
  l2c_init();
  bta_sys_init();
  Input in(data, size);
  // Set ahead of the registration, so that registering and every later step run under the feature
  // byte the input chose.
  btm_cb.devcb.qlmr_features[0] = in.Byte();
  BTA_RtRegister(Cback);
  Run();

  while (!in.Empty()) {
    UINT8 op = in.Byte();
    UINT16 h = (UINT16)(in.Byte() % 7);
    // The remainder picks the call and the top bits of the same byte its variant: 0x08 and 0x80
    // (128 = 10 * 12 + 8) both reach case 8, the first registering, the second deregistering.
    switch (op % 12) {
      case 0: {
        Bytes info = in.Record(128);
        tBTM_VSC_CMPL c = {0xFCA2, (UINT16)info.size(), info.empty() ? NULL : info.data()};
        bta_rt_route_info_cback(&c);
        break;
      }
      case 1: {
        Bytes msg = in.Record(32);
        // One byte more than header and payload is requested, and len leaves it out.
        BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + msg.size() + 1));
        if (p != NULL) {
          p->offset = 0;
          p->len = (UINT16)msg.size();
          p->layer_specific = 0;
          if (!msg.empty())
            memcpy(p + 1, msg.data(), msg.size());
          /* The device manager hands the routing answers to the module's handler. */
          p->event = (op & 0x80) ? BTA_RT_IPC_BURST_EVT : BTA_RT_IPC_EVT;
          bta_sys_sendmsg(p);
        }
        break;
      }
      case 2: {
        tCODEC_INFO ci;
        // A record shorter than the structure leaves the remaining fields zero.
        memset(&ci, 0, sizeof(ci));
        Bytes b = in.Record(sizeof(ci));
        if (!b.empty())
          memcpy(&ci, b.data(), b.size());
        tAUDIO_CODEC_TYPE type = (tAUDIO_CODEC_TYPE)(in.Byte() | in.Byte() << 8);
        if (op & 0x80)
          BTA_RtSetCodecBitRate(h, type, (UINT32)in.Byte() << 24 | in.Byte());
        else
          BTA_RtSetAudioCodec(h, type, &ci);
        break;
      }
      case 3: {
        // Filled in a loop because C++ leaves the evaluation order of call arguments open; this
        // way each input byte has a fixed place.
        UINT8 r[6];
        for (UINT8 &x : r)
          x = in.Byte();
        if (op & 0x80)
          BTA_RtSetSubRoute(h, r[0], r[1], r[2], r[3], r[4], r[5]);
        else
          BTA_RtSetAudioRoute(h, r[0], r[1], r[2], r[3], r[4], r[5]);
        break;
      }
      case 4: {
        tMIX_SCALE_CONFIG scale = {in.Byte(), in.Byte(), in.Byte(), in.Byte()};
        tCHIRP_CONFIG chirp;
        memset(&chirp, 0, sizeof(chirp));
        chirp.amp[0] = in.Byte();
        if (op & 0x80)
          BTA_RtSetAudioScale(h, &scale);
        else
          BTA_RtSetAudioMixing(h, in.Byte(), in.Byte(), &scale, (op & 0x40) ? &chirp : NULL);
        break;
      }
      case 5: {
        UINT8 mode = in.Byte();
        tEQ_GAIN_CONFIG gains;
        memset(&gains, 0xA5, sizeof(gains));
        // Tested before the 0x80 bit, which 0xFF also has. A mode of 0x85 sets volume 5, and 0x05
        // sets EQ mode 5.
        if (mode == 0xFF)
          BTA_RtSetEQGainConfig(h, &gains);
        else if (mode & 0x80)
          BTA_RtSetDigitalVolume(h, mode & 0x1F);
        else
          BTA_RtSetEQMode(h, mode);
        break;
      }
      case 6:
        BTA_RtSendBurstData((UINT16)(in.Byte() | (in.Byte() & 0x0F) << 8));
        break;
      case 7:
        if (op & 0x80)
          BTA_RtFlushBurstBuffer();
        else
          BTA_RtReadAudioInfo(h);
        break;
      case 8:
        if (op & 0x80)
          BTA_RtDeregister(h);
        else
          BTA_RtRegister(Cback);
        break;
      case 9:
        bta_rt_hdl_ipc_status_btm_evt((op & 0x80) ? BTM_UIPC_CLOSED_EVT : BTM_UIPC_OPENED_EVT,
                                      in.Byte() & 1);
        break;
      case 10:
        Post(BTA_RT_BURST_MODE_EVT, (UINT16)(in.Byte() % 3));
        break;
      case 11:
        Seconds(1 + in.Byte() % 3);
        break;
    }
    Run();
  }

  for (int i = 0; i < BTA_RT_NUM_SCB; i++)
    if (bta_rt_cb.p_scb[i] != NULL)
      GKI_freebuf(bta_rt_cb.p_scb[i]);
  while (void *p = GKI_dequeue(&bta_rt_cb.pending_ipc_msg))
    GKI_freebuf(p);
  // Cleared only after the frees above, which need its pointers, so that the next input in this
  // process finds no stale ones.
  memset(&bta_rt_cb, 0, sizeof(bta_rt_cb));
  zivo::fake::Reset();
  return 0;
}

/*
 * Drives L2CAP and the device manager from the test's own thread by filling in the state a
 * controller would have set and then handing events, packets and elapsed time to the stack
 * directly. L2capStackInit comes first, because the other functions work on the global btu_cb,
 * btm_cb and l2cb. StackHciEvent and StackRxAcl build a buffer laid out as the transport would and
 * pass it in within the same call, while StackSeconds takes the place of the clock.
 */
#include "l2cap_stack.h"

#include <string.h>

#include "fake_gki.h"
#include "server/sys/zivo_boot.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"
#include "stack/hid/hidh_api.h"
#include "stack/l2cap/l2c_api.h"
#include "stack/l2cap/l2c_int.h"

namespace zivo::test {

void L2capStackInit() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ZEM_Init();
  btu_cb.hci_cmd_cb[0].cmd_window = 250;
  // The packet size is the data size plus the 4-octet ACL header: 1021 + 4 = 1025.
  btu_cb.hcit_acl_data_size = 1021;
  btu_cb.hcit_acl_pkt_size = 1025;
  // The wipe comes before the btm init calls, which would otherwise lose what they set up in
  // btm_cb.
  memset(&btm_cb, 0, sizeof(btm_cb));
  btm_acl_init();
  btm_sec_init(4);
  btm_sco_init();
  btm_pm_reset(); /* as the controller's bring-up does: no power-mode command in flight */
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  l2c_init();
  l2c_link_processs_num_bufs(8);
}

void L2capStackReleaseLinks() {
  for (auto &l : l2cb.lcb_pool)
    if (l.in_use)
      l2cu_release_lcb(&l);
}

void L2capStackDrop() {
  while (!GKI_IS_QUEUE_EMPTY(&l2cb.rcv_hold_q))
    GKI_freebuf(GKI_dequeue(&l2cb.rcv_hold_q));
  btu_hcif_flush_cmd_queue();
}

void StackSeconds(int seconds) {
  for (int i = 0; i < seconds; i++) {
    GKI_update_timer_list(&btu_cb.timer_queue, 1);
    TIMER_LIST_ENT *t;
    // The head is read afresh on each pass because a handler may start or stop timers and so
    // change the list.
    while ((t = btu_cb.timer_queue.p_first) != nullptr && t->ticks <= 0) {
      // The entry leaves the list before its handler runs, so a handler may start the same timer
      // again.
      GKI_remove_from_timer_list(&btu_cb.timer_queue, t);
      if (t->event == BTU_TTYPE_USER_FUNC && t->param != 0)
        ((tBTU_TIMER_CALLBACK *)t->param)(t);
      else if (t->event == BTU_TTYPE_L2CAP_LINK || t->event == BTU_TTYPE_L2CAP_CHNL)
        l2c_process_timeout(t);
      else if (t->event == BTU_TTYPE_HID_HOST_REPAGE_TO)
        hidh_proc_repage_timeout(t);
    }
  }
}

bool StackHciEvent(uint8_t code, const std::vector<uint8_t> &params) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(uint16_t(sizeof(BT_HDR) + 2 + params.size()));
  if (p == nullptr)
    return false;
  uint8_t *d = (uint8_t *)(p + 1);
  d[0] = code;
  d[1] = uint8_t(params.size());
  memcpy(d + 2, params.data(), params.size());
  p->event = BT_EVT_TO_BTU_HCI_EVT;
  p->offset = 0;
  p->len = uint16_t(2 + params.size());
  p->layer_specific = 0;
  btu_hcif_process_event(0, p);
  // The event buffer stays with this function and is freed here, whereas StackRxAcl gives its
  // buffer away to l2c_rcv_acl_data.
  GKI_freebuf(p);
  return true;
}

bool StackRxAcl(uint16_t handle, uint16_t cid, const std::vector<uint8_t> &payload) {
  BT_HDR *p = (BT_HDR *)GKI_getpoolbuf(HCI_ACL_POOL_ID);
  if (p == nullptr)
    return false;
  p->offset = 0;
  p->layer_specific = 0;
  uint8_t *d = (uint8_t *)(p + 1);
  uint16_t l2 = uint16_t(payload.size()), hci = uint16_t(l2 + 4);
  // Both lengths are little-endian and nested: a 3-octet payload gives an L2CAP length of 3, an
  // HCI length of 7 and a buffer length of 11. The 0x20 sets the packet boundary flag to the start
  // of an L2CAP packet, so the payload has to be a whole one.
  uint8_t hdr[8] = {uint8_t(handle), uint8_t((handle >> 8) | 0x20),
                    uint8_t(hci),    uint8_t(hci >> 8),
                    uint8_t(l2),     uint8_t(l2 >> 8),
                    uint8_t(cid),    uint8_t(cid >> 8)};
  memcpy(d, hdr, 8);
  memcpy(d + 8, payload.data(), payload.size());
  p->len = uint16_t(8 + payload.size());
  l2c_rcv_acl_data(p);
  return true;
}

}  // namespace zivo::test

/* The share of the controller's BR/EDR buffers between the full stack and the lite stack, the
 * crediting of completed packets against reservation, debt and window, and the send path of
 * BR/EDR packets. */
#include "gki/gki.h"
#include "hcis/hcisu.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"

#define L2CAP_SYNC_HI_QUOTA_START 4

BOOLEAN l2c_sync_get_num_links_and_quota(UINT16 *p_num_lowpri_links, UINT16 *p_num_hipri_links,
                                         UINT16 *p_hi_quota) {
  UINT16 reserve = (UINT16)(l2cb.controller_xmit_window_reserve_num +
                            l2cb.controller_xmit_window_reserve_adjust);
  INT32 full = l2cb.num_lm_acl_bufs;
  if (reserve != 0)
    full -= reserve;
  if (full < 0)
    full = 0;

  UINT16 num_hi = 0, num_low = 0;
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[xx];
    if (!p_lcb->in_use)
      continue;
    if (p_lcb->acl_priority == L2CAP_PRIORITY_HIGH) {
      num_hi++;
      if (p_lcb->transport_state == 1 || p_lcb->transport_state == 2)
        num_low++;
    } else {
      num_low++;
    }
  }
  INT32 quota = L2CAP_SYNC_HI_QUOTA_START;
  while (quota > 0 && full < num_hi * quota + (num_low > 0 ? 1 : 0))
    quota--;

  UINT16 lite = 0;
  num_hi = 0;
  num_low = 0;
  for (int xx = 0; xx < MAX_L2CAP_LINKS; xx++) {
    tL2C_LCB *p_lcb = &l2cb.lcb_pool[xx];
    if (!p_lcb->in_use)
      continue;
    if (p_lcb->transport_state == 1 || p_lcb->transport_state == 2) {
      num_low++;
      if (quota < full) {
        lite = (UINT16)(lite + quota);
        full -= quota;
      } else if (full > 1) {
        lite = (UINT16)(lite + full - 1);
        full = 1;
      }
    } else if (p_lcb->acl_priority == L2CAP_PRIORITY_HIGH) {
      num_hi++;
    } else {
      num_low++;
    }
  }
  *p_num_lowpri_links = num_low;
  *p_num_hipri_links = num_hi;
  *p_hi_quota = (UINT16)quota;

  if ((UINT16)full != l2cb.controller_xmit_quota) {
    l2c_sync_update_xmit_window(l2cb.controller_xmit_quota, (UINT16)full);
  } else {
    UINT8 x = (UINT8)(l2cb.num_lm_acl_bufs - l2cb.controller_xmit_window_reserve_num - full - lite);
    if (x < l2cb.controller_xmit_window_reserve_adjust) {
      l2cb.controller_xmit_window_reserve_adjust =
          (UINT8)(l2cb.controller_xmit_window_reserve_adjust - x);
      l2cb.controller_xmit_window_reserve_num =
          (UINT8)(l2cb.controller_xmit_window_reserve_num + x);
    } else {
      l2cb.controller_xmit_window_reserve_num = (UINT8)(l2cb.controller_xmit_window_reserve_num +
                                                        l2cb.controller_xmit_window_reserve_adjust);
      l2cb.controller_xmit_window_reserve_adjust = 0;
    }
  }
  l2cb.controller_xmit_quota = (UINT16)full;
  UINT16 old_light = l2cb.light_xmit_quota;
  l2cb.light_xmit_quota = (UINT16)(lite - l2cb.controller_xmit_window_adjust);
  return l2cb.light_xmit_quota != old_light;
}

void l2c_sync_update_xmit_window(UINT16 old_quota, UINT16 new_quota) {
  UINT16 w = l2cb.controller_xmit_window;
  UINT16 r = l2cb.controller_xmit_window_reserve_adjust;
  UINT16 s = l2cb.controller_xmit_window_reserve_num;
  UINT16 a = l2cb.controller_xmit_window_adjust;
  if (new_quota < old_quota) {
    UINT16 d = (UINT16)(old_quota - new_quota);
    if (r > 0) {
      if (w < r) {
        s = (UINT16)(s + w);
        r = (UINT16)(r - w);
        d = d > w ? (UINT16)(d - w) : 0;
        w = 0;
      } else {
        w = (UINT16)(w - r);
        d = d > r ? (UINT16)(d - r) : 0;
        s = (UINT16)(s + r);
        r = 0;
      }
    }
    if (d > w) {
      a = (UINT16)(a + d - w);
      w = 0;
    } else {
      w = (UINT16)(w - d);
    }
  } else {
    UINT16 d = (UINT16)(new_quota - old_quota);
    BOOLEAN stop = FALSE;
    if (r > 0) {
      if (d < r) {
        s = (UINT16)(s + d);
        r = (UINT16)(r - d);
        stop = TRUE;
      } else {
        s = (UINT16)(s + r);
        d = (UINT16)(d - r);
        r = 0;
      }
    }
    if (!stop) {
      if (d > a) {
        w = (UINT16)(w + d - a);
        a = 0;
      } else {
        a = (UINT16)(a - d);
      }
    }
  }
  l2cb.controller_xmit_window = w;
  l2cb.controller_xmit_window_reserve_adjust = (UINT8)r;
  l2cb.controller_xmit_window_reserve_num = (UINT8)s;
  l2cb.controller_xmit_window_adjust = a;
}

void l2c_sync_process_xmit_window(UINT16 num_pkts) {
  UINT16 n = num_pkts;
  if (l2cb.controller_xmit_window_reserve_adjust > 0) {
    UINT16 r = l2cb.controller_xmit_window_reserve_adjust;
    if (n <= r) {
      r = (UINT16)(r - n);
      n = 0;
    } else {
      n = (UINT16)(n - r);
      r = 0;
    }
    l2cb.controller_xmit_window_reserve_adjust = (UINT8)r;
    if (r == 0) {
      L2CAP_TRACE_DEBUG("l2c_sync_process_xmit_window: burst mode reserved = %d",
                        l2cb.controller_xmit_window_reserve_num);
      if (l2cb.p_controller_xmit_window_reserve_cback != NULL)
        (*l2cb.p_controller_xmit_window_reserve_cback)();
    }
  }
  if (l2cb.controller_xmit_window_adjust > 0) {
    UINT16 a = l2cb.controller_xmit_window_adjust;
    if (n <= a) {
      a = (UINT16)(a - n);
      l2cb.light_xmit_quota = (UINT16)(l2cb.light_xmit_quota + n);
      n = 0;
    } else {
      l2cb.light_xmit_quota = (UINT16)(l2cb.light_xmit_quota + a);
      n = (UINT16)(n - a);
      a = 0;
    }
    l2cb.controller_xmit_window_adjust = a;
    if (a == 0)
      l2c_sync_after_link_adjust_allocation();
  }
  l2cb.controller_xmit_window = (UINT16)(l2cb.controller_xmit_window + n);
}

BOOLEAN l2c_sync_check_transport_active(void) {
  UINT8 state = BTU_ReadTransportState();
  return state == BTU_TRANSPORT_NORMAL || state == BTU_TRANSPORT_SWITCHED;
}

void l2c_sync_send_acl_data(BT_HDR *p_buf) {
  p_buf->event = BT_EVT_TO_LM_HCI_ACL;
  if (btu_cb.hci_over_ipc)
    btm_uipc_send_buf(p_buf);
  else
    zem_hcisu_send(p_buf, BT_EVT_TO_LM_HCI_ACL);
}

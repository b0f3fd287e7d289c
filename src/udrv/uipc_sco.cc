/* The SCO voice channel: two rings, "sco-tx-rb" written by the client with the audio to send
 * (the daemon reads it) and "sco-rx-rb" written by the daemon with the audio received. */
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "udrv/uipc_audio.h"

#include <pthread.h>

tUIPC_SV_SCO_CB uipc_sv_sco_cb;

/* Incremented by every registration: a reader serves only the registration it was started
 * for, so that re-registering (even the same callback) never leaves two readers delivering. */
static std::atomic<UINT32> sco_reader_gen;

/* The modules that opened the channel (the audio gateway's and the hands-free unit's
 * registrations may both use it): the rings go with the last close. */
static std::atomic<int> sco_users;

void uipc_sv_sco_init(void) {
  sco_users = 0;
  uipc_sv_sco_cb.sco_tx_desc = -1;
  uipc_sv_sco_cb.sco_rx_desc = -1;
  uipc_sv_sco_cb.p_cback = NULL;
  uipc_sv_sco_cb.rx_wm = UIPC_SCO_RX_WM_DEFAULT;
}

static void sco_close_rings(void) {
  tUIPC_RB_DESC d = uipc_sv_sco_cb.sco_tx_desc.exchange(-1);
  if (d >= 0) {
    APPL_TRACE_DEBUG("Close SCO TX channel");
    uipc_rb_close(d);
  }
  d = uipc_sv_sco_cb.sco_rx_desc.exchange(-1);
  if (d >= 0) {
    APPL_TRACE_DEBUG("Close SCO RX channel");
    uipc_rb_close(d);
  }
}

BOOLEAN uipc_sv_sco_open(tUIPC_RCV_CBACK *p_cback) {
  BOOLEAN ok = TRUE;
  if (uipc_sv_sco_cb.sco_tx_desc == -1) {
    APPL_TRACE_DEBUG("OPEN SCO TX channel in READ mode");
    tUIPC_RB_DESC d =
        uipc_rb_open(UIPC_SCO_TX_RB_NAME, UIPC_CH_ID_SCO, UIPC_SCO_RB_SIZE, UIPC_RB_MODE_RD);
    if (d < 0) {
      APPL_TRACE_ERROR("uipc_sv_sco_channel_open fails to open SCO Tx channel");
      ok = FALSE;
    } else {
      uipc_sv_sco_cb.sco_tx_desc = d;
      APPL_TRACE_DEBUG("uipc_sv_sco_channel_open SCO channels opened");
    }
  } else {
    APPL_TRACE_DEBUG("uipc_sv_sco_channel_open SCO channel already opened. Do nothing.");
  }
  if (ok && uipc_sv_sco_cb.sco_rx_desc == -1) {
    APPL_TRACE_DEBUG("OPEN SCO RX channel in WRITE mode");
    tUIPC_RB_DESC d =
        uipc_rb_open(UIPC_SCO_RX_RB_NAME, UIPC_CH_ID_SCO_RX, UIPC_SCO_RB_SIZE, UIPC_RB_MODE_WR);
    if (d < 0) {
      APPL_TRACE_ERROR("uipc_sv_sco_channel_open fails to open SCO Rx channel");
      ok = FALSE;
    } else {
      uipc_sv_sco_cb.sco_rx_desc = d;
      APPL_TRACE_DEBUG("uipc_sv_sco_channel_open SCO channels opened");
    }
  } else if (ok) {
    APPL_TRACE_DEBUG("uipc_sv_sco_channel_open SCO channel already opened. Do nothing.");
  }
  if (!ok) {
    if (sco_users == 0)
      sco_close_rings();
    return FALSE;
  }
  sco_users++;
  return TRUE;
}

void uipc_sv_sco_close(void) {
  if (sco_users > 1) {
    sco_users--;
    APPL_TRACE_DEBUG("uipc_sv_sco_close: the channel stays for %d other users", (int)sco_users);
    return;
  }
  sco_users = 0;
  sco_reader_gen++;
  /* No notice reaches the user from here on; the reader ends with its ring, and the close
   * returns once it has left (a callback under way is waited for, unless the close comes from
   * it). */
  uipc_sv_sco_cb.p_cback = NULL;
  sco_close_rings();
  uipc_thread_wait_end(&uipc_sv_sco_cb.life);
}

static void *uipc_sv_sco_read_task(void *arg) {
  UINT32 gen = (UINT32)(uintptr_t)arg;
  APPL_TRACE_DEBUG("uipc_sv_sco_read_task p_cback 0x%x , arg 0x%x",
                   (unsigned)(uintptr_t)uipc_sv_sco_cb.p_cback.load(), (unsigned)gen);
  while (sco_reader_gen == gen && uipc_sv_sco_cb.p_cback.load() != NULL) {
    INT32 len = uipc_rb_select(uipc_sv_sco_cb.sco_tx_desc, uipc_sv_sco_cb.rx_wm);
    if (len == 0)
      continue;
    if (len < 0)
      break; /* the ring was closed or its semaphore failed */
    BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
    if (p_buf == NULL) {
      APPL_TRACE_ERROR("ERROR uipc_sv_sco_read_task no more GKI buffer");
      if (sco_reader_gen == gen)
        uipc_sv_sco_cb.p_cback = NULL;
      break;
    }
    p_buf->event = UIPC_EVT_RX_DATA;
    p_buf->len = (UINT16)len;
    p_buf->offset = 0;
    p_buf->layer_specific = 0;
    tUIPC_RCV_CBACK *p_cback = uipc_sv_sco_cb.p_cback;
    if (sco_reader_gen != gen || p_cback == NULL) {
      GKI_freebuf(p_buf);
      break;
    }
    p_cback(p_buf);
  }
  APPL_TRACE_DEBUG("uipc_sv_sco_read_task exit, p_cback 0x%x , arg 0x%x",
                   (unsigned)(uintptr_t)uipc_sv_sco_cb.p_cback.load(), (unsigned)gen);
  return NULL;
}

BOOLEAN uipc_sv_sco_ioctl(UINT32 request, void *param) {
  switch (request) {
    case UIPC_REG_CBACK: {
      APPL_TRACE_DEBUG("uipc_sv_sco_ioctl UIPC_REG_CBACK %d", param != NULL);
      /* A new registration waits for the last one's reader to leave, which it cannot do from
       * that reader's own callback: refused there, before anything changes, so that the
       * registration in place goes on. A withdrawal from there needs no wait: that reader ends
       * once its callback returns. */
      if (param != NULL && uipc_thread_is_self(&uipc_sv_sco_cb.life)) {
        APPL_TRACE_ERROR("uipc_sv_sco_ioctl: registration from the reader's callback refused");
        return FALSE;
      }
      UINT32 gen = ++sco_reader_gen;
      if (uipc_sv_sco_cb.p_cback.exchange(NULL) != NULL) {
        /* Wake the running reader: it sees it is no longer the registered one and ends. */
        uipc_rb_ioctl(uipc_sv_sco_cb.sco_tx_desc, UIPC_REG_CBACK,
                      (void *)(uintptr_t)uipc_sv_sco_cb.rx_wm.load());
      }
      /* The old registration hears nothing more once this returns: its reader has left. */
      uipc_thread_wait_end(&uipc_sv_sco_cb.life);
      uipc_sv_sco_cb.p_cback = (tUIPC_RCV_CBACK *)param;
      if (param != NULL) {
        int status =
            uipc_thread_start(&uipc_sv_sco_cb.life, uipc_sv_sco_read_task, UIPC_SCO_TX_RB_NAME,
                              &uipc_sv_sco_cb.thread, (void *)(uintptr_t)gen);
        if (status != 0) {
          APPL_TRACE_ERROR("ERROR uipc_sv_sco_reg_cback fails to create thread status %d", status);
          sco_close_rings();
          uipc_sv_sco_cb.p_cback = NULL;
        }
      }
      return TRUE;
    }
    case UIPC_SET_RX_WM:
      uipc_sv_sco_cb.rx_wm = (UINT32)(uintptr_t)param;
      APPL_TRACE_DEBUG("uipc_sv_sco_ioctl UIPC_SET_RX_WM %d", (int)(uintptr_t)param);
      return TRUE;
    case UIPC_REQ_RX_FLUSH:
      uipc_rb_ioctl(uipc_sv_sco_cb.sco_tx_desc, UIPC_REQ_RX_FLUSH, NULL);
      return TRUE;
    default:
      return uipc_rb_ioctl(uipc_sv_sco_cb.sco_rx_desc, request, param);
  }
}

UINT32 uipc_sv_sco_read(UINT8 *p_buf, UINT32 len) {
  APPL_TRACE_DEBUG("uipc_sv_sco_read - desc %d", (int)uipc_sv_sco_cb.sco_tx_desc.load());
  INT32 ret = uipc_rb_read(uipc_sv_sco_cb.sco_tx_desc, p_buf, len);
  if (ret < 0) {
    APPL_TRACE_ERROR("uipc_sv_sco_read read fail ret:%d", (int)ret);
    return 0;
  }
  if ((UINT32)ret < len)
    APPL_TRACE_WARNING("uipc_sv_sco_read read fail ret:%d expect:%d", (int)ret, (int)len);
  return (UINT32)ret;
}

BOOLEAN uipc_sv_sco_send(UINT8 *p_buf, UINT16 msglen) {
  APPL_TRACE_DEBUG("uipc_sv_sco_send - desc %d", (int)uipc_sv_sco_cb.sco_rx_desc.load());
  return uipc_rb_write(uipc_sv_sco_cb.sco_rx_desc, p_buf, msglen) >= 0;
}

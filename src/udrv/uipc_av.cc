/* The source-audio channel: the client writes PCM into the ring "rb_av", the daemon's media
 * task reads it. A reader thread waits for the watermark and tells the registered callback
 * how many bytes are there. */
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "udrv/uipc_audio.h"

#include <pthread.h>

tUIPC_SV_AV_CB uipc_sv_av_cb;

/* Guards the hand-over between registration and the reader thread's end, so that a callback
 * registered while the reader is ending is never left without a reader, and at most one
 * reader runs. */
static pthread_mutex_t av_lock = PTHREAD_MUTEX_INITIALIZER;

BOOLEAN uipc_sv_av_init(void) {
  uipc_sv_av_cb.desc = -1;
  uipc_sv_av_cb.p_cback = NULL;
  uipc_sv_av_cb.rx_wm = UIPC_AV_RX_WM_DEFAULT;
  return TRUE;
}

/* Ends the reader when no callback is registered; returns FALSE (go on) when one was
 * registered again meanwhile. With clear, the callback is withdrawn first (an error). */
static BOOLEAN av_reader_may_end(BOOLEAN clear) {
  pthread_mutex_lock(&av_lock);
  if (clear)
    uipc_sv_av_cb.p_cback = NULL;
  BOOLEAN end = (uipc_sv_av_cb.p_cback.load() == NULL);
  if (end)
    uipc_sv_av_cb.reader_running = FALSE;
  pthread_mutex_unlock(&av_lock);
  return end;
}

static void *uipc_sv_av_read_task(void *arg) {
  APPL_TRACE_DEBUG("uipc_sv_av_read_task p_cback %p", (void *)uipc_sv_av_cb.p_cback.load());
  for (;;) {
    if (uipc_sv_av_cb.p_cback.load() == NULL) {
      if (av_reader_may_end(FALSE))
        break;
      continue;
    }
    UINT32 wm = uipc_sv_av_cb.rx_wm;
    INT32 len = uipc_rb_select(uipc_sv_av_cb.desc, wm);
    APPL_TRACE_DEBUG("uipc_sv_av_read_task len %d, rx_wm %d", (int)len, (int)wm);
    if (len == 0)
      continue; /* woken without data */
    if (len < 0) {
      APPL_TRACE_ERROR("ERROR uipc_sv_av_read_task select failed");
      av_reader_may_end(TRUE);
      break;
    }
    BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
    if (p_buf == NULL) {
      APPL_TRACE_ERROR("ERROR uipc_sv_av_read_task no more GKI buffer");
      av_reader_may_end(TRUE);
      break;
    }
    p_buf->event = UIPC_EVT_RX_DATA;
    p_buf->len = (UINT16)len;
    p_buf->offset = 0;
    p_buf->layer_specific = 0;
    tUIPC_RCV_CBACK *p_cback = uipc_sv_av_cb.p_cback;
    if (p_cback == NULL) {
      GKI_freebuf(p_buf);
      if (av_reader_may_end(FALSE))
        break;
      continue;
    }
    p_cback(p_buf);
  }
  APPL_TRACE_DEBUG("uipc_sv_av_read_task: end p_cback %p", (void *)uipc_sv_av_cb.p_cback.load());
  return NULL;
}

/* Registration step: the new callback replaces the old one; the reader is started for the
 * first callback and told to end when the callback is withdrawn. */
static BOOLEAN uipc_sv_av_reg_cback(tUIPC_RCV_CBACK *p_cback) {
  pthread_mutex_lock(&av_lock);
  tUIPC_RCV_CBACK *p_old = uipc_sv_av_cb.p_cback.exchange(p_cback);
  APPL_TRACE_DEBUG("uipc_sv_av_reg_cback(%p) previous=%p", (void *)p_cback, (void *)p_old);
  if (p_cback == NULL && p_old != NULL) {
    /* Wake the reader: it sees no callback and ends. The withdrawal returns once it has (the
     * reader takes the lock no more once it decided to end). */
    uipc_rb_ioctl(uipc_sv_av_cb.desc, UIPC_REG_CBACK, (void *)(uintptr_t)UIPC_AV_RB_SIZE);
    pthread_mutex_unlock(&av_lock);
    uipc_thread_wait_end(&uipc_sv_av_cb.life);
    return TRUE;
  } else if (p_cback != NULL && !uipc_sv_av_cb.reader_running) {
    /* A reader that decided to end may still be leaving. */
    uipc_thread_wait_end(&uipc_sv_av_cb.life);
    int status = uipc_thread_start(&uipc_sv_av_cb.life, uipc_sv_av_read_task, UIPC_AV_RB_NAME,
                                   &uipc_sv_av_cb.thread, NULL);
    if (status != 0) {
      APPL_TRACE_ERROR("ERROR uipc_sv_av_open fails to create thread status %d", status);
      uipc_rb_close(uipc_sv_av_cb.desc);
      uipc_sv_av_cb.desc = -1;
      uipc_sv_av_cb.p_cback = NULL;
      pthread_mutex_unlock(&av_lock);
      return FALSE;
    }
    uipc_sv_av_cb.reader_running = TRUE;
  }
  pthread_mutex_unlock(&av_lock);
  return TRUE;
}

BOOLEAN uipc_sv_av_open(tUIPC_CH_ID channel_id, tUIPC_RCV_CBACK *p_cback) {
  if (uipc_sv_av_cb.desc != -1) {
    APPL_TRACE_DEBUG("uipc_sv_av_open AV channel is already opened. Do nothing.");
    return TRUE;
  }
  tUIPC_RB_DESC desc = uipc_rb_open(UIPC_AV_RB_NAME, channel_id, UIPC_AV_RB_SIZE, UIPC_RB_MODE_RD);
  if (desc < 0) {
    APPL_TRACE_ERROR("uipc_sv_av_open fails to open Rx AV channel");
    return FALSE;
  }
  uipc_sv_av_cb.desc = desc;
  APPL_TRACE_DEBUG("uipc_sv_av_open AV channel opened");
  return uipc_sv_av_reg_cback(p_cback);
}

void uipc_sv_av_close(void) {
  /* No notice reaches the user from here on. Removing the ring's semaphores makes a waiting
   * reader's select fail: it ends, and the close returns once it has left (a callback under way
   * is waited for, unless the close comes from it). */
  uipc_sv_av_cb.p_cback = NULL;
  tUIPC_RB_DESC desc = uipc_sv_av_cb.desc.exchange(-1);
  if (desc >= 0)
    uipc_rb_close(desc);
  uipc_thread_wait_end(&uipc_sv_av_cb.life);
}

BOOLEAN uipc_sv_av_ioctl(UINT32 request, void *param) {
  switch (request) {
    case UIPC_REG_CBACK:
      APPL_TRACE_DEBUG("uipc_sv_av_ioctl UIPC_REG_CBACK(%p) previous=%p", param,
                       (void *)uipc_sv_av_cb.p_cback.load());
      uipc_sv_av_reg_cback((tUIPC_RCV_CBACK *)param);
      return TRUE;
    case UIPC_SET_RX_WM: {
      UINT32 wm = (UINT32)(uintptr_t)param;
      if (wm != 0 && wm != uipc_sv_av_cb.rx_wm) {
        uipc_sv_av_cb.rx_wm = wm;
        /* Wake the reader so that it waits again with the new watermark. */
        uipc_rb_ioctl(uipc_sv_av_cb.desc, UIPC_REG_CBACK, (void *)(uintptr_t)UIPC_AV_RB_SIZE);
      }
      APPL_TRACE_DEBUG("uipc_sv_av_ioctl UIPC_SET_RX_WM %d", (int)wm);
      return TRUE;
    }
    case UIPC_REQ_RX_FLUSH:
      APPL_TRACE_DEBUG("uipc_sv_av_ioctl Rx Flush");
      return uipc_rb_ioctl(uipc_sv_av_cb.desc, request, param);
    default:
      return uipc_rb_ioctl(uipc_sv_av_cb.desc, request, param);
  }
}

UINT32 uipc_sv_av_read(UINT8 *p_buf, UINT32 len) {
  INT32 ret = uipc_rb_read(uipc_sv_av_cb.desc, p_buf, len);
  if (ret < 0) {
    APPL_TRACE_ERROR("uipc_sv_av_read read fail ret:%d", (int)ret);
    return 0;
  }
  if ((UINT32)ret < len)
    APPL_TRACE_WARNING("uipc_sv_av_read read fail ret:%d expect:%d", (int)ret, (int)len);
  return (UINT32)ret;
}

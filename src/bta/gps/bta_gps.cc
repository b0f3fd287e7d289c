/* GPS module (id 41): asks the hardware state machine to power the GPS hardware module on or
 * off and reports the outcome to its callback. */
#include <string.h>

#include "bta/gps/bta_gps_api.h"
#include "bta/sys/bta_sys_msg.h"
#include "gki/gki.h"
#include "include/bt_trace.h"

// Enable and disable calls become messages, and handling one registers a hardware callback and
// sends the system manager a request for the GPS module. The outcome returns through
// bta_gps_sys_hw_cback, which passes it to the application callback held in bta_gps_cb. That
// callback is stored when the enable message is handled, not when BTA_GpsEnable is called, and a
// disable does not clear it.
typedef struct {
  BT_HDR hdr;
  tBTA_GPS_CBACK *p_cback;
} tBTA_GPS_API_ENABLE;

typedef struct {
  tBTA_GPS_CBACK *p_cback;
} tBTA_GPS_CB;

static tBTA_GPS_CB bta_gps_cb;

static const tBTA_SYS_REG bta_gps_reg = {bta_gps_sm_execute, NULL};

/* BTA_NO_RESOURCES when no buffer carried the enable: GPS is then left unregistered. */
tBTA_STATUS BTA_GpsEnable(tBTA_GPS_CBACK *p_cback) {
  tBTA_GPS_API_ENABLE *p_msg = (tBTA_GPS_API_ENABLE *)bta_sys_msg_alloc(
      BTA_GPS_API_ENABLE_EVT, 0, sizeof(tBTA_GPS_API_ENABLE));
  if (p_msg != NULL) {
    p_msg->p_cback = p_cback;
    // Announced only when there is a message to follow, and before that message is posted.
    bta_sys_hw_client_posted(BTA_SYS_HW_GPS);
  }
  // p_msg may be NULL here; this call turns that into the BTA_NO_RESOURCES result.
  return bta_sys_post_enable(BTA_ID_GPS, &bta_gps_reg, p_msg);
}

tBTA_STATUS BTA_GpsDisable(void) {
  BT_HDR *p_msg = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  p_msg->event = BTA_GPS_API_DISABLE_EVT;
  bta_sys_hw_client_posted(BTA_SYS_HW_GPS);
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

static void bta_gps_sys_hw_cback(tBTA_SYS_HW_EVT status) {
  APPL_TRACE_DEBUG(" bta_gps_sys_hw_cback event: %i", status);
  tBTA_GPS data;
  switch (status) {
    case BTA_SYS_HW_OFF_EVT:
      // Disabling reports no data, so the application must not read p_data for this event.
      if (bta_gps_cb.p_cback)
        bta_gps_cb.p_cback(BTA_GPS_DISABLE_EVT, NULL);
      bta_sys_hw_unregister(BTA_SYS_HW_GPS);
      break;
    case BTA_SYS_HW_ON_EVT:
      // The hardware callback is registered anew for each request, so it is dropped once the
      // hardware is on, as it is once it is off.
      bta_sys_hw_unregister(BTA_SYS_HW_GPS);
      data.enable.status = BTA_SUCCESS;
      if (bta_gps_cb.p_cback)
        bta_gps_cb.p_cback(BTA_GPS_ENABLE_EVT, &data);
      break;
    case BTA_SYS_HW_ERROR_EVT:
      data.enable.status = BTA_FAILURE;
      if (bta_gps_cb.p_cback)
        bta_gps_cb.p_cback(BTA_GPS_ENABLE_EVT, &data);
      break;
    default:
      break;
  }
}

static void bta_gps_hw_request(UINT16 event) {
  // Registered before the request is sent, so the answer finds its callback.
  bta_sys_hw_register(BTA_SYS_HW_GPS, bta_gps_sys_hw_cback);
  tBTA_SYS_HW_MSG *p_msg = (tBTA_SYS_HW_MSG *)GKI_getbuf(sizeof(tBTA_SYS_HW_MSG));
  if (p_msg == NULL)
    return;
  // The event belongs to the system module, not to GPS; hw_module tells which hardware is meant.
  p_msg->hdr.event = event;
  p_msg->hw_module = BTA_SYS_HW_GPS;
  bta_sys_sendmsg(p_msg);
}

BOOLEAN bta_gps_sm_execute(BT_HDR *p_msg) {
  APPL_TRACE_DEBUG("bta_gps_sm_execute event:0x%x", p_msg->event);
  switch (p_msg->event) {
    case BTA_GPS_API_ENABLE_EVT:
      // An enable without a callback leaves the earlier one in place.
      if (((tBTA_GPS_API_ENABLE *)p_msg)->p_cback)
        bta_gps_cb.p_cback = ((tBTA_GPS_API_ENABLE *)p_msg)->p_cback;
      bta_gps_hw_request(BTA_SYS_API_ENABLE_EVT);
      break;
    case BTA_GPS_API_DISABLE_EVT:
      bta_gps_hw_request(BTA_SYS_API_DISABLE_EVT);
      break;
    default:
      APPL_TRACE_WARNING("bta_gps_sm_execute: unknown event 0x%x", p_msg->event);
      break;
  }
  return TRUE;
}

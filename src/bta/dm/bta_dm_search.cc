/* Device manager search module (id 2): inquiry, then device by device a remote-name request
 * and, when services were asked for, an SDP or GATT service discovery; single-device
 * discovery and device-identification discovery. Every asynchronous completion is posted to
 * the stack task so that each state change happens inside the state machine. */
#include <stddef.h>
#include <string.h>

#include "bta/dm/bta_dm_int.h"
#include "bta/sys/bta_sys_kept.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "stack/btm/btm_ble_api.h"
#include "stack/gap/gap_api.h"

#define BTA_DM_SEARCH_TIMER_MS 4000
#define BTA_DM_GATT_CLOSE_DELAY_MS 1000
#define BTA_DM_GATT_ERROR 133
#define UUID_SERVCLASS_HEADSET_HS 0x1131

const UINT16 bta_service_id_to_uuid_lkup_tbl[BTA_MAX_SERVICE_ID] = {
    0x1200, 0x1101, 0x1103, 0x110A, 0x110C, 0x1108, 0x111E, 0x1105, 0x1106, 0x1104, 0x1118,
    0x111B, 0x1115, 0x1116, 0x1117, 0x112D, 0x110B, 0x110E, 0x1124, 0x1304, 0x112F, 0x1112,
    0x111F, 0x1132, 0x1133, 0x1400, 0x112E, 0x1139, 0x113C, 0x113D, 0x0007, 0x0000};

/* The UUID of the running SDP search, so that its result is judged against what was asked. */
static tBT_UUID bta_dm_search_uuid;
static UINT8 bta_dm_search_id;

static void bta_dm_discover_device(BD_ADDR remote_bd_addr);
static void bta_dm_find_services(BD_ADDR bd_addr);
static void bta_dm_discover_next_device(void);
static void bta_dm_remname_cback(void *p);
static void bta_dm_service_search_remname_cback(BD_ADDR bd_addr, DEV_CLASS dc, UINT8 *bd_name);
static void bta_dm_search_timer_cback(void *p_tle);
static void bta_dm_gatt_disc_complete(UINT16 conn_id, UINT8 status);
static void bta_dm_gatt_close_timer_cback(void *);

/* The identity of the running search, counted on at each start and never reset (also not by a
 * disable), so that a step made for a search that has ended matches no later one. */
static UINT16 bta_dm_search_serial;

/* The steps kept for want of a buffer (bta_sys_kept.h), whole: a name result carries the
 * 249-byte name, and a kept step must not depend on what the search block says by the time it
 * is handed on. A search has few steps under way at once (one per request it waits for: the
 * inquiry, a name, an SDP transaction, a GATT discovery, a device-identification search, the
 * cancel's completion, the GATT close), far below the list's places. */
static_assert(sizeof(tBTA_DM_REM_NAME) == sizeof(tBTA_DM_DISC_RESULT) &&
                  sizeof(tBTA_DM_INQUIRY_CMPL) <= sizeof(tBTA_DM_DISC_RESULT) &&
                  sizeof(tBTA_DM_SDP_RESULT) <= sizeof(tBTA_DM_DISC_RESULT),
              "every step fits a record");
static_assert(
    offsetof(tBTA_DM_INQUIRY_CMPL, search_id) == offsetof(tBTA_DM_SEARCH_STEP, search_id) &&
        offsetof(tBTA_DM_REM_NAME, search_id) == offsetof(tBTA_DM_SEARCH_STEP, search_id) &&
        offsetof(tBTA_DM_DISC_RESULT, search_id) == offsetof(tBTA_DM_SEARCH_STEP, search_id) &&
        offsetof(tBTA_DM_SDP_RESULT, search_id) == offsetof(tBTA_DM_SEARCH_STEP, search_id),
    "every step carries its search where the step header does");
static tBTA_SYS_KEPT_REC<sizeof(tBTA_DM_DISC_RESULT)> bta_dm_search_kept_recs[BTU_PEND_MAX];
static tBTA_SYS_KEPT bta_dm_search_kept = BTA_SYS_KEPT_INIT(bta_dm_search_kept_recs, 0, NULL, NULL);

/* Posts a step of the running search, or keeps it in order behind the steps kept before it. */
static void bta_dm_search_post(tBTA_DM_SEARCH_STEP *p_step, UINT16 len) {
  p_step->search_id = bta_dm_search_serial;
  bta_sys_post_or_keep(&bta_dm_search_kept, &p_step->hdr, len, p_step->hdr.event, BTU_PEND_MARK);
}

BOOLEAN bta_dm_search_step_current(const BT_HDR *p_msg) {
  switch (p_msg->event) {
    case BTA_DM_INQUIRY_CMPL_EVT:
    case BTA_DM_REMT_NAME_EVT:
    case BTA_DM_SDP_RESULT_EVT:
    case BTA_DM_SEARCH_CMPL_EVT:
    case BTA_DM_DISCOVERY_RESULT_EVT:
      return ((const tBTA_DM_SEARCH_STEP *)p_msg)->search_id == bta_dm_search_serial;
    default:
      return TRUE;
  }
}

/* The identity of the search that waits for an audio peer's role switch before its inquiry. */
static UINT16 bta_dm_search_waiting;

/* A search, discovery or device-identification discovery starts: what earlier ones left under
 * way reaches it no more. */
static void bta_dm_search_begin(void) {
  bta_dm_search_serial++;
}

static void bta_dm_post_search_cmpl(UINT16 layer_specific, UINT16 offset) {
  tBTA_DM_SEARCH_STEP msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_DM_SEARCH_CMPL_EVT;
  msg.hdr.layer_specific = layer_specific;
  msg.hdr.offset = offset;
  bta_dm_search_post(&msg, sizeof(msg));
}

static void bta_dm_post_inquiry_cmpl(UINT8 num) {
  tBTA_DM_INQUIRY_CMPL msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_DM_INQUIRY_CMPL_EVT;
  msg.num = num;
  bta_dm_search_post((tBTA_DM_SEARCH_STEP *)&msg, sizeof(msg));
}

/* Copies a name of at most 248 bytes and terminates it. */
static void bta_dm_copy_name(UINT8 *p_dst, const char *p_src) {
  size_t len = strnlen(p_src, BD_NAME_LEN);
  memcpy(p_dst, p_src, len);
  p_dst[len] = 0;
}

/* The peer's name for a report: the one read, else the security layer's, else empty. */
void bta_dm_copy_peer_name(BD_NAME name) {
  memset(name, 0, sizeof(BD_NAME));
  const char *p_name = (const char *)bta_dm_search_cb.peer_name;
  if (p_name[0] == 0) {
    p_name = BTM_SecReadDevName(bta_dm_search_cb.peer_bdaddr);
    if (p_name == NULL)
      p_name = "";
  }
  bta_dm_copy_name(name, p_name);
}

static void bta_dm_post_disc_result(tBTA_SERVICE_MASK services, tBTA_STATUS result) {
  tBTA_DM_DISC_RESULT msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_DM_DISCOVERY_RESULT_EVT;
  bdcpy(msg.result.disc_res.bd_addr, bta_dm_search_cb.peer_bdaddr);
  bta_dm_copy_peer_name(msg.result.disc_res.bd_name);
  msg.result.disc_res.services = services;
  msg.result.disc_res.result = result;
  bta_dm_search_post((tBTA_DM_SEARCH_STEP *)&msg, sizeof(msg));
}

static void bta_dm_report(tBTA_DM_SEARCH_EVT event, tBTA_DM_SEARCH *p_data) {
  if (bta_dm_search_cb.p_search_cback)
    bta_dm_search_cb.p_search_cback(event, p_data);
}

static void bta_dm_gattc_register(void) {
  if (bta_dm_search_cb.client_if != 0)
    return;
  tBT_UUID app_uuid;
  app_uuid.len = LEN_UUID_128;
  memset(app_uuid.uu.uuid128, 0x87, LEN_UUID_128);
  BTA_GATTC_AppRegister(&app_uuid, bta_dm_gattc_callback);
}

/* Replaces the module's copy of the caller's UUID list; FALSE when no buffer was free. */
static BOOLEAN bta_dm_store_uuids(UINT8 num_uuid, const tBT_UUID *p_uuid) {
  utl_freebuf((void **)&bta_dm_search_cb.p_srvc_uuid);
  bta_dm_search_cb.num_uuid = 0;
  if (num_uuid == 0 || p_uuid == NULL)
    return TRUE;
  UINT16 len = (UINT16)(num_uuid * sizeof(tBT_UUID));
  bta_dm_search_cb.p_srvc_uuid = (tBT_UUID *)GKI_getbuf(len);
  if (bta_dm_search_cb.p_srvc_uuid == NULL)
    return FALSE;
  memcpy(bta_dm_search_cb.p_srvc_uuid, p_uuid, len);
  bta_dm_search_cb.num_uuid = num_uuid;
  return TRUE;
}

static void bta_dm_inq_results_cb(tBTM_INQ_RESULTS *p_inq, UINT8 *p_eir) {
  tBTA_DM_SEARCH result;
  memset(&result, 0, sizeof(result));
  bdcpy(result.inq_res.bd_addr, p_inq->remote_bd_addr);
  memcpy(result.inq_res.dev_class, p_inq->dev_class, DEV_CLASS_LEN);
  result.inq_res.is_limited = (p_inq->dev_class[1] & 0x20) ? TRUE : FALSE;
  result.inq_res.rssi = p_inq->rssi;
  result.inq_res.p_eir = p_eir;
  result.inq_res.inq_result_type = p_inq->inq_result_type;
  result.inq_res.ble_addr_type = p_inq->ble_addr_type;
  result.inq_res.ble_evt_type = p_inq->ble_evt_type;
  result.inq_res.device_type = p_inq->device_type;

  tBTM_INQ_INFO *p_inq_info = BTM_InqDbRead(p_inq->remote_bd_addr);
  result.inq_res.remt_name_not_required = FALSE;
  bta_dm_report(BTA_DM_INQ_RES_EVT, &result);
  if (p_inq_info != NULL && result.inq_res.remt_name_not_required)
    p_inq_info->appl_knows_rem_name = TRUE;
}

static void bta_dm_inq_cmpl_cb(void *p_result) {
  if (bta_dm_search_cb.cancel_pending) {
    bta_dm_search_cb.cancel_pending = FALSE;
    bta_dm_post_search_cmpl(BTA_DM_API_DISCOVER_EVT, 0);
    return;
  }
  tBTM_INQUIRY_CMPL *p_cmpl = (tBTM_INQUIRY_CMPL *)p_result;
  bta_dm_post_inquiry_cmpl(p_cmpl ? p_cmpl->num_resp : 0);
}

void bta_dm_search_start(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_SEARCH *p_search = &p_data->search;
  BOOLEAN uuids_stored = TRUE;
  if (p_search->rs_res == 0) {
    bta_dm_search_begin();
    bta_dm_gattc_register();
    APPL_TRACE_DEBUG("bta_dm_search_start avoid_scatter=%d", p_bta_dm_cfg->avoid_scatter);
    /* The caller's UUIDs are taken now: the request's buffer is gone once this returns, also
     * when the search first waits for an audio peer's role switch. */
    uuids_stored = bta_dm_store_uuids(p_search->num_uuid, p_search->p_uuid);
    if (uuids_stored && bta_dm_check_av(BTA_DM_API_SEARCH_EVT)) {
      memcpy(&bta_dm_cb.search_msg, p_search, sizeof(tBTA_DM_API_SEARCH));
      bta_dm_cb.search_msg.p_uuid = NULL;
      bta_dm_search_waiting = bta_dm_search_serial;
      return;
    }
  } else if (bta_dm_search_cb.state != BTA_DM_SEARCH_ACTIVE ||
             bta_dm_search_waiting != bta_dm_search_serial) {
    /* The role switch the search waited for is over, but that search has ended (cancelled). */
    APPL_TRACE_DEBUG("bta_dm_search_start: the search that waited has ended");
    return;
  }

  BTM_ClearInqDb(NULL);
  bta_dm_search_cb.p_search_cback = p_search->p_cback;
  bta_dm_search_cb.services = p_search->services;
  /* The options of a one-device discovery are its own: a search reads names, takes the
   * services an inquiry response lists from there, and finds each device's transport. */
  bta_dm_search_cb.skip_rnr = FALSE;
  bta_dm_search_cb.sdp_search = FALSE;
  bta_dm_search_cb.transport = BTA_TRANSPORT_UNKNOWN;
  if (uuids_stored) {
    tBTM_INQ_PARMS inq;
    memset(&inq, 0, sizeof(inq));
    inq.mode = p_search->inq_params.mode;
    inq.duration = p_search->inq_params.duration;
    inq.max_resps = p_search->inq_params.max_resps;
    inq.report_dup = p_search->inq_params.report_dup;
    inq.filter_cond_type = p_search->inq_params.filter_type;
    inq.filter_cond = p_search->inq_params.filter_cond;
    tBTM_STATUS status = BTM_StartInquiry(&inq, bta_dm_inq_results_cb, bta_dm_inq_cmpl_cb);
    APPL_TRACE_EVENT("bta_dm_search_start status=%d", status);
    if (status == BTM_CMD_STARTED)
      return;
  } else {
    APPL_TRACE_ERROR("bta_dm_search_start no resources");
  }

  /* The inquiry did not start: the search ends as one that found nothing. */
  if (!bta_dm_search_cb.cancel_pending) {
    bta_dm_post_inquiry_cmpl(0);
  } else {
    bta_dm_search_cb.cancel_pending = FALSE;
    bta_dm_post_search_cmpl(BTA_DM_API_DISCOVER_EVT, 0);
  }
}

void bta_dm_inq_cmpl(tBTA_DM_MSG *p_data) {
  tBTA_DM_SEARCH result;
  memset(&result, 0, sizeof(result));
  result.inq_cmpl.num_resps = p_data->inq_cmpl.num;
  bta_dm_report(BTA_DM_INQ_CMPL_EVT, &result);

  if (p_data->inq_cmpl.num > 0 && (bta_dm_search_cb.p_btm_inq_info = BTM_InqDbFirst()) != NULL) {
    bta_dm_search_cb.name_discover_done = FALSE;
    bta_dm_search_cb.peer_name[0] = 0;
    bta_dm_discover_device(bta_dm_search_cb.p_btm_inq_info->results.remote_bd_addr);
  } else {
    bta_dm_search_cb.services = 0;
    bta_dm_post_search_cmpl(BTA_DM_API_DISCOVER_EVT, 0);
  }
}

void bta_dm_discover(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_DISCOVER *p_disc = &p_data->discover;
  bta_dm_search_begin();
  APPL_TRACE_DEBUG("bta_dm_discover services_to_search=0x%04X, sdp_search=%d", p_disc->services,
                   p_disc->sdp_search);
  bta_dm_search_cb.services = p_disc->services;
  bta_dm_search_cb.p_search_cback = p_disc->p_cback;
  bta_dm_gattc_register();
  if (!bta_dm_store_uuids(p_disc->num_uuid, p_disc->p_uuid)) {
    /* Nothing can be searched: the discovery of this peer ends failed, not with no result. */
    bdcpy(bta_dm_search_cb.peer_bdaddr, p_disc->bd_addr);
    bta_dm_search_cb.peer_name[0] = 0;
    bta_dm_post_disc_result(0, BTA_FAILURE);
    return;
  }
  bta_dm_search_cb.uuid_to_search = bta_dm_search_cb.num_uuid;
  bta_dm_search_cb.services_to_search = p_disc->services;
  bta_dm_search_cb.services_found = 0;
  bta_dm_search_cb.peer_name[0] = 0;
  bta_dm_search_cb.service_index = 0;
  bta_dm_search_cb.sdp_search = p_disc->sdp_search;
  bta_dm_search_cb.p_btm_inq_info = BTM_InqDbRead(p_disc->bd_addr);
  bta_dm_search_cb.name_discover_done = FALSE;
  bta_dm_search_cb.transport = p_disc->transport;
  bta_dm_search_cb.skip_rnr = p_disc->skip_rnr;
  bta_dm_discover_device(p_disc->bd_addr);
}

/* Asks the inquiry response about one service: 0 listed, 1 absent from a complete list,
 * 2 unknown. A headset that is not listed may still be listed in its HS role. */
static UINT8 bta_dm_eir_service(tBTA_SERVICE_ID id) {
  tBTM_INQ_RESULTS *p_res = &bta_dm_search_cb.p_btm_inq_info->results;
  UINT8 answer = BTM_HasInquiryEirService(p_res, bta_service_id_to_uuid_lkup_tbl[id]);
  if (id == BTA_HSP_SERVICE_ID && answer != BTM_EIR_FOUND)
    answer = BTM_HasInquiryEirService(p_res, UUID_SERVCLASS_HEADSET_HS);
  return answer;
}

static void bta_dm_discover_device(BD_ADDR remote_bd_addr) {
  tBTA_TRANSPORT transport = bta_dm_search_cb.transport;
  if (transport == BTA_TRANSPORT_UNKNOWN) {
    UINT8 dev_type = 0, addr_type = 0;
    BTM_ReadDevInfo(remote_bd_addr, &dev_type, &addr_type);
    transport = (dev_type == BT_DEVICE_TYPE_BLE || addr_type == BLE_ADDR_RANDOM)
                    ? BTA_TRANSPORT_LE
                    : BTA_TRANSPORT_BR_EDR;
  }
  bdcpy(bta_dm_search_cb.peer_bdaddr, remote_bd_addr);

  if (!bta_dm_search_cb.name_discover_done &&
      (bta_dm_search_cb.p_btm_inq_info == NULL ||
       !bta_dm_search_cb.p_btm_inq_info->appl_knows_rem_name) &&
      !bta_dm_search_cb.skip_rnr) {
    APPL_TRACE_DEBUG("bta_dm_read_remote_device_name");
    bta_dm_search_cb.peer_name[0] = 0;
    tBTM_STATUS st = BTM_ReadRemoteDeviceName(remote_bd_addr, bta_dm_remname_cback, transport);
    if (st == BTM_CMD_STARTED) {
      bta_dm_search_cb.name_wait = BTA_DM_NAME_RUNNING;
      return;
    }
    if (st == BTM_BUSY) {
      bta_dm_search_cb.name_wait = BTA_DM_NAME_QUEUED;
      BTM_SecAddRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
      return;
    }
    APPL_TRACE_WARNING("bta_dm_read_remote_device_name: BTM_ReadRemoteDeviceName returns 0x%02X",
                       st);
    bta_dm_search_cb.name_discover_done = TRUE;
  }

  bta_dm_search_cb.services_found = 0;
  if (bta_dm_search_cb.services != 0) {
    bta_dm_search_cb.services_to_search = bta_dm_search_cb.services;
    bta_dm_search_cb.service_index = 0;
    bta_dm_search_cb.uuid_to_search = bta_dm_search_cb.num_uuid;

    if (bta_dm_search_cb.p_btm_inq_info != NULL && !bta_dm_search_cb.sdp_search) {
      for (UINT8 id = 0; id < BTA_USER_SERVICE_ID; id++) {
        tBTA_SERVICE_MASK bit = (tBTA_SERVICE_MASK)1 << id;
        if (!(bta_dm_search_cb.services_to_search & bit))
          continue;
        UINT8 answer = bta_dm_eir_service(id);
        if (answer == BTM_EIR_FOUND) {
          /* PnP information is always read by SDP. */
          if (id != BTA_RES_SERVICE_ID) {
            bta_dm_search_cb.services_to_search &= ~bit;
            bta_dm_search_cb.services_found |= bit;
          }
        } else if (answer == BTM_EIR_NOT_FOUND) {
          bta_dm_search_cb.services_to_search &= ~bit;
        }
      }
      APPL_TRACE_ERROR("BTA EIR search result, services_to_search=0x%08X, services_found=0x%08X",
                       bta_dm_search_cb.services_to_search, bta_dm_search_cb.services_found);
    }

    if (bta_dm_search_cb.services_to_search != 0) {
      bta_dm_search_cb.wait_disc =
          BTM_IsAclConnectionUp(remote_bd_addr, BTA_TRANSPORT_BR_EDR) ? FALSE : TRUE;
      if (transport == BTA_TRANSPORT_BR_EDR) {
        bta_dm_search_cb.sdp_results = FALSE;
        bta_dm_find_services(remote_bd_addr);
        /* No SDP search started (no buffer for its database, or refused): the discovery made no
         * link, so a search has none to wait for before the next device. */
        if (bta_dm_search_cb.p_sdp_db == NULL)
          bta_dm_search_cb.wait_disc = FALSE;
        return;
      }
      if (bta_dm_search_cb.services_to_search & BTA_BLE_SERVICE_MASK) {
        bta_dm_search_cb.gatt_disc_active = TRUE;
        if (bta_dm_search_cb.conn_id != BTA_GATTC_INVALID_CONN_ID &&
            bdcmp(bta_dm_search_cb.pending_close_bda, remote_bd_addr) == 0) {
          memset(bta_dm_search_cb.pending_close_bda, 0, BD_ADDR_LEN);
          bta_sys_stop_timer(&bta_dm_search_cb.gatt_close_timer);
          tBT_UUID *p_uuid =
              bta_dm_search_cb.p_srvc_uuid
                  ? &bta_dm_search_cb
                         .p_srvc_uuid[bta_dm_search_cb.num_uuid - bta_dm_search_cb.uuid_to_search]
                  : NULL;
          if (!BTA_GATTC_ServiceSearchRequest(bta_dm_search_cb.conn_id, p_uuid))
            bta_dm_gatt_disc_complete(bta_dm_search_cb.conn_id, BTA_DM_GATT_ERROR);
        } else {
          /* The connection kept for the last peer serves no other: it closes now, before this
           * peer's takes its place. */
          if (bta_dm_search_cb.conn_id != BTA_GATTC_INVALID_CONN_ID) {
            bta_sys_stop_timer(&bta_dm_search_cb.gatt_close_timer);
            bta_dm_close_gatt_conn(NULL);
          }
          /* An open that no buffer carried is never answered: the discovery ends failed. */
          if (!BTA_GATTC_Open(bta_dm_search_cb.client_if, remote_bd_addr, TRUE, BTA_TRANSPORT_LE))
            bta_dm_gatt_disc_complete(BTA_GATTC_INVALID_CONN_ID, BTA_DM_GATT_ERROR);
        }
        return;
      }
    }
  }
  bta_dm_post_disc_result(bta_dm_search_cb.services_found, BTA_SUCCESS);
}

/* The name step of the current peer is over, with the name read (or none: the search goes on
 * with an empty name). */
static void bta_dm_name_done(tBTM_REMOTE_DEV_NAME *p_remote_name) {
  bta_dm_search_cb.name_wait = BTA_DM_NAME_NONE;
  bta_dm_search_cb.name_discover_done = TRUE;
  memset(bta_dm_search_cb.peer_name, 0, sizeof(BD_NAME));
  if (p_remote_name != NULL) {
    APPL_TRACE_DEBUG("bta_dm_remname_cback len = %d name=<%s>", p_remote_name->length,
                     p_remote_name->remote_bd_name);
    bta_dm_copy_name(bta_dm_search_cb.peer_name, (const char *)p_remote_name->remote_bd_name);
  }
  BTM_SecDeleteRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
  if (bta_dm_search_cb.transport == BTA_TRANSPORT_LE)
    GAP_BleReadPeerPrefConnParams(bta_dm_search_cb.peer_bdaddr);

  tBTA_DM_REM_NAME msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_DM_REMT_NAME_EVT;
  bdcpy(msg.result.disc_res.bd_addr, bta_dm_search_cb.peer_bdaddr);
  memcpy(msg.result.disc_res.bd_name, bta_dm_search_cb.peer_name, sizeof(BD_NAME));
  bta_dm_search_post((tBTA_DM_SEARCH_STEP *)&msg, sizeof(msg));
}

/* The end of a name request of this module, read or failed. Only the request of the peer whose
 * name the search waits for counts: a request of a search cancelled since may end while the next
 * search runs, and must not take that search to its next step. */
static void bta_dm_remname_cback(void *p) {
  tBTM_REMOTE_DEV_NAME *p_remote_name = (tBTM_REMOTE_DEV_NAME *)p;
  if (bta_dm_search_cb.name_wait == BTA_DM_NAME_NONE ||
      (p_remote_name != NULL && bdcmp(p_remote_name->bd_addr, bta_dm_search_cb.peer_bdaddr) != 0)) {
    APPL_TRACE_DEBUG("bta_dm_remname_cback: name request of a search given up");
    return;
  }
  bta_dm_name_done(p_remote_name);
}

/* The security layer finished some name request; ours was busy behind it. */
static void bta_dm_service_search_remname_cback(BD_ADDR bd_addr, DEV_CLASS, UINT8 *bd_name) {
  if (bta_dm_search_cb.name_wait != BTA_DM_NAME_QUEUED) {
    BTM_SecDeleteRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
    return;
  }
  tBTM_REMOTE_DEV_NAME rem_name;
  memset(&rem_name, 0, sizeof(rem_name));
  if (bdcmp(bd_addr, bta_dm_search_cb.peer_bdaddr) != 0) {
    tBTM_STATUS st = BTM_ReadRemoteDeviceName(bta_dm_search_cb.peer_bdaddr, bta_dm_remname_cback,
                                              BTA_TRANSPORT_BR_EDR);
    if (st == BTM_BUSY) {
      APPL_TRACE_DEBUG("bta_dm_service_search_remname_cback: BTM_ReadRemoteDeviceName is busy");
      return;
    }
    if (st == BTM_CMD_STARTED) {
      bta_dm_search_cb.name_wait = BTA_DM_NAME_RUNNING;
      BTM_SecDeleteRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
      return;
    }
    APPL_TRACE_WARNING(
        "bta_dm_service_search_remname_cback: BTM_ReadRemoteDeviceName returns "
        "0x%02X",
        st);
  } else if (bd_name != NULL) {
    bta_dm_copy_name(rem_name.remote_bd_name, (const char *)bd_name);
    rem_name.length = (UINT16)strlen((const char *)rem_name.remote_bd_name);
  }
  bdcpy(rem_name.bd_addr, bta_dm_search_cb.peer_bdaddr);
  bta_dm_name_done(&rem_name);
}

void bta_dm_rmt_name(tBTA_DM_MSG *p_data) {
  if (p_data->rem_name.result.disc_res.bd_name[0] && bta_dm_search_cb.p_btm_inq_info)
    bta_dm_search_cb.p_btm_inq_info->appl_knows_rem_name = TRUE;
  bta_dm_discover_device(bta_dm_search_cb.peer_bdaddr);
}

void bta_dm_disc_rmt_name(tBTA_DM_MSG *p_data) {
  tBTM_INQ_INFO *p_btm_inq_info = BTM_InqDbRead(p_data->rem_name.result.disc_res.bd_addr);
  if (p_btm_inq_info && p_data->rem_name.result.disc_res.bd_name[0])
    p_btm_inq_info->appl_knows_rem_name = TRUE;
  bta_dm_discover_device(p_data->rem_name.result.disc_res.bd_addr);
}

/* The databases of the SDP transactions under way, one per completion callback. A transaction
 * keeps its database until it ends, also when its search is cancelled: only then is the buffer
 * free for anything else. A transaction whose database is no longer the search's own was given
 * up: its end frees the database and reaches no search. */
#define BTA_DM_SDP_TRANS_NUM 3
static tSDP_DISCOVERY_DB *bta_dm_sdp_trans_db[BTA_DM_SDP_TRANS_NUM];

static void bta_dm_sdp_trans_end(UINT8 trans, UINT16 sdp_status) {
  tSDP_DISCOVERY_DB *p_db = bta_dm_sdp_trans_db[trans];
  bta_dm_sdp_trans_db[trans] = NULL;
  if (p_db == NULL)
    return;
  if (p_db != bta_dm_search_cb.p_sdp_db) {
    APPL_TRACE_DEBUG("bta_dm_sdp_callback: result 0x%x of a search given up", sdp_status);
    GKI_freebuf(p_db);
    return;
  }
  tBTA_DM_SDP_RESULT msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_DM_SDP_RESULT_EVT;
  msg.sdp_result = sdp_status;
  bta_dm_search_post((tBTA_DM_SEARCH_STEP *)&msg, sizeof(msg));
}

/* Each transaction gets its own callback: the SDP result carries nothing else to tell them
 * apart. */
template <UINT8 TRANS>
static void bta_dm_sdp_callback(UINT16 sdp_status) {
  bta_dm_sdp_trans_end(TRANS, sdp_status);
}
static tSDP_DISC_CMPL_CB *const bta_dm_sdp_cbacks[BTA_DM_SDP_TRANS_NUM] = {
    bta_dm_sdp_callback<0>, bta_dm_sdp_callback<1>, bta_dm_sdp_callback<2>};

/* Starts the SDP search of the search's database; FALSE when it could not start (no callback
 * free: the transactions of searches given up have not ended yet). */
static BOOLEAN bta_dm_sdp_start(BD_ADDR bd_addr) {
  for (UINT8 i = 0; i < BTA_DM_SDP_TRANS_NUM; i++) {
    if (bta_dm_sdp_trans_db[i] != NULL)
      continue;
    bta_dm_sdp_trans_db[i] = bta_dm_search_cb.p_sdp_db;
    if (SDP_ServiceSearchAttributeRequest(bd_addr, bta_dm_search_cb.p_sdp_db, bta_dm_sdp_cbacks[i]))
      return TRUE;
    bta_dm_sdp_trans_db[i] = NULL;
    return FALSE;
  }
  APPL_TRACE_WARNING("bta_dm_sdp_start: SDP searches of cancelled searches still running");
  return FALSE;
}

/* The search lets go of its database. Under an SDP transaction the transaction is cancelled, so
 * that nothing more is written into the database, and frees it when it ends; otherwise it is
 * freed here. */
static void bta_dm_release_sdp_db(void) {
  tSDP_DISCOVERY_DB *p_db = bta_dm_search_cb.p_sdp_db;
  bta_dm_search_cb.p_sdp_db = NULL;
  if (p_db == NULL)
    return;
  for (UINT8 i = 0; i < BTA_DM_SDP_TRANS_NUM; i++) {
    if (bta_dm_sdp_trans_db[i] != p_db)
      continue;
    /* The callback may come at once (channel still being opened): it then frees the database. */
    if (SDP_CancelServiceSearch(p_db))
      return;
    bta_dm_sdp_trans_db[i] = NULL;
    break;
  }
  GKI_freebuf(p_db);
}

static void bta_dm_find_services(BD_ADDR bd_addr) {
  tBTA_STATUS result = BTA_SUCCESS;
  for (; bta_dm_search_cb.service_index < BTA_MAX_SERVICE_ID; bta_dm_search_cb.service_index++) {
    UINT8 id = bta_dm_search_cb.service_index;
    tBTA_SERVICE_MASK bit = (tBTA_SERVICE_MASK)1 << id;
    if (!(bta_dm_search_cb.services_to_search & bit))
      continue;
    if (bta_dm_search_cb.p_sdp_db == NULL) {
      bta_dm_search_cb.p_sdp_db = (tSDP_DISCOVERY_DB *)GKI_getbuf(BTA_DM_SDP_DB_SIZE);
      /* Without a database nothing more can be searched: the discovery ends failed, not as a
       * peer lacking the services still to search. */
      if (bta_dm_search_cb.p_sdp_db == NULL) {
        bta_dm_search_cb.service_index = BTA_MAX_SERVICE_ID + 1;
        result = BTA_FAILURE;
        break;
      }
    }
    APPL_TRACE_DEBUG("bta_dm_search_cb.services = %04x***********", bta_dm_search_cb.services);

    UINT16 attr_list[] = {ATTR_ID_SERVICE_CLASS_ID_LIST, ATTR_ID_EXT_VERSION};
    tBT_UUID uuid;
    memset(&uuid, 0, sizeof(uuid));
    uuid.len = LEN_UUID_16;
    BOOLEAN same_index = FALSE;
    if (bta_dm_search_cb.services == BTA_ALL_SERVICE_MASK) {
      if (bta_dm_search_cb.services_to_search & BTA_RES_SERVICE_MASK) {
        uuid.uu.uuid16 = UUID_SERVCLASS_PNP_INFORMATION;
        bta_dm_search_cb.services_to_search &= ~BTA_RES_SERVICE_MASK;
      } else {
        uuid.uu.uuid16 = UUID_PROTOCOL_L2CAP;
        bta_dm_search_cb.services_to_search = 0;
      }
    } else if (id == BTA_USER_SERVICE_ID) {
      if (bta_dm_search_cb.uuid_to_search > 0 && bta_dm_search_cb.p_srvc_uuid) {
        uuid = bta_dm_search_cb
                   .p_srvc_uuid[bta_dm_search_cb.num_uuid - bta_dm_search_cb.uuid_to_search];
        bta_dm_search_cb.uuid_to_search--;
      } else {
        bta_dm_search_cb.uuid_to_search = 0;
      }
      if (bta_dm_search_cb.uuid_to_search == 0)
        bta_dm_search_cb.services_to_search &= ~bit;
      else
        same_index = TRUE;
    } else {
      uuid.uu.uuid16 = bta_service_id_to_uuid_lkup_tbl[id];
      bta_dm_search_cb.services_to_search &= ~bit;
    }
    UINT16 num_attr =
        (uuid.len == LEN_UUID_16 && uuid.uu.uuid16 == UUID_SERVCLASS_PNP_INFORMATION) ? 2 : 1;

    APPL_TRACE_ERROR("****************search UUID = %04x***********", uuid.uu.uuid16);
    SDP_InitDiscoveryDb(bta_dm_search_cb.p_sdp_db, BTA_DM_SDP_DB_SIZE, 1, &uuid, num_attr,
                        attr_list);
    bta_dm_search_uuid = uuid;
    bta_dm_search_id = id;
    if (bta_dm_sdp_start(bd_addr)) {
      if (!same_index)
        bta_dm_search_cb.service_index++;
      return;
    }
    utl_freebuf((void **)&bta_dm_search_cb.p_sdp_db);
    bta_dm_search_cb.service_index = BTA_MAX_SERVICE_ID + 1;
    result = BTA_FAILURE;
    break;
  }
  bta_dm_post_disc_result(bta_dm_search_cb.services_found, result);
}

/* A service is found when the database holds a record of its UUID (the caller's UUID for id
 * 31); PnP information also needs the vendor version attribute. A full database counts every
 * service but PnP information as found. */
static BOOLEAN bta_dm_service_in_db(UINT8 id, UINT16 sdp_result) {
  tBT_UUID uuid;
  if (id == BTA_USER_SERVICE_ID) {
    uuid = bta_dm_search_uuid;
  } else {
    memset(&uuid, 0, sizeof(uuid));
    uuid.len = LEN_UUID_16;
    uuid.uu.uuid16 = bta_service_id_to_uuid_lkup_tbl[id];
  }
  BOOLEAN is_pnp = id == BTA_RES_SERVICE_ID;
  if (sdp_result == SDP_DB_FULL)
    return !is_pnp;
  tSDP_DISC_REC *p_rec = SDP_FindServiceUUIDInDb(bta_dm_search_cb.p_sdp_db, &uuid, NULL);
  if (p_rec == NULL)
    return FALSE;
  return !is_pnp || SDP_FindAttributeInRec(p_rec, ATTR_ID_EXT_VERSION) != NULL;
}

/* Every record of an all-services browse, reported by its service class UUID. */
static void bta_dm_report_all_records(void) {
  for (tSDP_DISC_REC *p_rec = bta_dm_search_cb.p_sdp_db->p_first_rec; p_rec != NULL;
       p_rec = p_rec->p_next_rec) {
    tSDP_DISC_ATTR *p_attr = SDP_FindAttributeInRec(p_rec, ATTR_ID_SERVICE_CLASS_ID_LIST);
    if (p_attr == NULL || SDP_DISC_ATTR_TYPE(p_attr->attr_len_type) != DATA_ELE_SEQ_DESC_TYPE)
      continue;
    tSDP_DISC_ATTR *p_first = p_attr->attr_value.v.p_sub_attr;
    if (p_first == NULL || SDP_DISC_ATTR_TYPE(p_first->attr_len_type) != UUID_DESC_TYPE)
      continue;
    tBTA_DM_SEARCH result;
    memset(&result, 0, sizeof(result));
    bdcpy(result.disc_ble_res.bd_addr, bta_dm_search_cb.peer_bdaddr);
    bta_dm_copy_peer_name(result.disc_ble_res.bd_name);
    UINT16 len = SDP_DISC_ATTR_LEN(p_first->attr_len_type);
    if (len == LEN_UUID_16) {
      result.disc_ble_res.service.len = LEN_UUID_16;
      result.disc_ble_res.service.uu.uuid16 = p_first->attr_value.v.u16;
    } else if (len == LEN_UUID_32) {
      result.disc_ble_res.service.len = LEN_UUID_32;
      result.disc_ble_res.service.uu.uuid32 = p_first->attr_value.v.u32;
    } else if (len == LEN_UUID_128) {
      result.disc_ble_res.service.len = LEN_UUID_128;
      memcpy(result.disc_ble_res.service.uu.uuid128, p_first->attr_value.v.array, LEN_UUID_128);
    } else {
      continue;
    }
    bta_dm_report(BTA_DM_DISC_UUID_RES_EVT, &result);
  }
}

void bta_dm_sdp_result(tBTA_DM_MSG *p_data) {
  UINT16 sdp_result = p_data->sdp_event.sdp_result;
  if (bta_dm_search_cb.p_sdp_db == NULL)
    return;
  if (sdp_result != SDP_SUCCESS && sdp_result != SDP_NO_RECS_MATCH && sdp_result != SDP_DB_FULL) {
    if (sdp_result == SDP_CONN_FAILED || sdp_result == SDP_SECURITY_ERR ||
        sdp_result == SDP_CONN_REJECTED)
      bta_dm_search_cb.wait_disc = FALSE;
    utl_freebuf((void **)&bta_dm_search_cb.p_sdp_db);
    BTM_SecDeleteRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
    bta_dm_post_disc_result(bta_dm_search_cb.services_found, BTA_FAILURE);
    return;
  }

  APPL_TRACE_DEBUG("sdp_result::0x%x", sdp_result);
  if (bta_dm_service_in_db(bta_dm_search_id, sdp_result))
    bta_dm_search_cb.services_found |= (tBTA_SERVICE_MASK)1 << bta_dm_search_id;

  if (bta_dm_search_cb.services == BTA_ALL_SERVICE_MASK &&
      bta_dm_search_cb.services_to_search == 0) {
    /* The browse returned every record: judge each remaining service against it. */
    for (UINT8 id = (UINT8)(bta_dm_search_id + 1); id <= BTA_BLE_SERVICE_ID; id++) {
      if (bta_dm_service_in_db(id, sdp_result))
        bta_dm_search_cb.services_found |= (tBTA_SERVICE_MASK)1 << id;
    }
    bta_dm_report_all_records();
  }

  utl_freebuf((void **)&bta_dm_search_cb.p_sdp_db);
  APPL_TRACE_DEBUG("bta_dm_sdp_result services_found = %04x", bta_dm_search_cb.services_found);
  if (bta_dm_search_cb.services_to_search != 0 &&
      bta_dm_search_cb.service_index < BTA_MAX_SERVICE_ID) {
    bta_dm_find_services(bta_dm_search_cb.peer_bdaddr);
    return;
  }
  BTM_SecDeleteRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
  bta_dm_post_disc_result(bta_dm_search_cb.services_found, BTA_SUCCESS);
}

void bta_dm_search_cmpl(tBTA_DM_MSG *p_data) {
  APPL_TRACE_DEBUG("bta_dm_search_cmpl");
  utl_freebuf((void **)&bta_dm_search_cb.p_srvc_uuid);
  bta_dm_search_cb.num_uuid = 0;
  if (p_data->hdr.layer_specific == BTA_DM_API_DI_DISCOVER_EVT)
    bta_dm_di_disc_cmpl(p_data);
  else
    bta_dm_report(BTA_DM_DISC_CMPL_EVT, NULL);
}

void bta_dm_di_disc_cmpl(tBTA_DM_MSG *p_data) {
  tBTA_DM_SEARCH result;
  memset(&result, 0, sizeof(result));
  bdcpy(result.di_disc.bd_addr, bta_dm_search_cb.peer_bdaddr);
  if (p_data->hdr.offset != SDP_SUCCESS && p_data->hdr.offset != SDP_DB_FULL)
    result.di_disc.result = BTA_FAILURE;
  else if (bta_dm_di_cb.p_di_db != NULL)
    result.di_disc.num_record = SDP_GetNumDiRecords(bta_dm_di_cb.p_di_db);
  bta_dm_di_cb.p_di_db = NULL;
  bta_dm_report(BTA_DM_DI_DISC_CMPL_EVT, &result);
}

void bta_dm_free_sdp_db(tBTA_DM_MSG *) {
  bta_dm_release_sdp_db();
}

static void bta_dm_stop_search_timer(void) {
  APPL_TRACE_EVENT(" timer stopped  ");
  bta_sys_stop_timer(&bta_dm_search_cb.search_timer);
}

void bta_dm_search_result(tBTA_DM_MSG *p_data) {
  tBTA_DM_DISC_RES *p_res = &p_data->disc_result.result.disc_res;
  APPL_TRACE_DEBUG("bta_dm_search_result searching:0x%04x, result:0x%04x",
                   bta_dm_search_cb.services, p_res->services);
  /* A device without any service asked for is left out; one whose discovery failed is not, so
   * that its caller can tell the failure from a device lacking the services. */
  if (bta_dm_search_cb.services == 0 || p_res->services != 0 || p_res->result != BTA_SUCCESS)
    bta_dm_report(BTA_DM_DISC_RES_EVT, &p_data->disc_result.result);

  if (bta_dm_search_cb.wait_disc) {
    bta_dm_search_cb.sdp_results = TRUE;
    bta_dm_search_cb.search_timer.p_cback = bta_dm_search_timer_cback;
    bta_sys_start_timer(&bta_dm_search_cb.search_timer, 0, BTA_DM_SEARCH_TIMER_MS);
  } else {
    bta_dm_discover_next_device();
  }
}

static void bta_dm_discover_next_device(void) {
  APPL_TRACE_DEBUG("bta_dm_discover_next_device");
  bta_dm_search_cb.p_btm_inq_info =
      bta_dm_search_cb.p_btm_inq_info ? BTM_InqDbNext(bta_dm_search_cb.p_btm_inq_info) : NULL;
  if (bta_dm_search_cb.p_btm_inq_info != NULL) {
    bta_dm_search_cb.name_discover_done = FALSE;
    bta_dm_search_cb.peer_name[0] = 0;
    bta_dm_discover_device(bta_dm_search_cb.p_btm_inq_info->results.remote_bd_addr);
  } else {
    bta_dm_search_cb.services = 0;
    bta_dm_post_search_cmpl(BTA_DM_API_DISCOVER_EVT, 0);
  }
}

void bta_dm_search_link_down(BD_ADDR bd_addr) {
  if (!bta_dm_search_cb.wait_disc || bdcmp(bd_addr, bta_dm_search_cb.peer_bdaddr) != 0)
    return;
  bta_dm_search_cb.wait_disc = FALSE;
  if (bta_dm_search_cb.sdp_results) {
    bta_dm_stop_search_timer();
    bta_dm_discover_next_device();
  }
}

static void bta_dm_search_timer_cback(void *) {
  APPL_TRACE_EVENT(" bta_dm_search_timer_cback  ");
  bta_dm_search_cb.wait_disc = FALSE;
  bta_dm_discover_next_device();
}

void bta_dm_disc_result(tBTA_DM_MSG *p_data) {
  APPL_TRACE_DEBUG("bta_dm_disc_result");
  /* A discovery of the LE service alone reports its services one by one and no result, unless
   * it failed. */
  if ((bta_dm_search_cb.services & 0x3FFFFFFF) ||
      p_data->disc_result.result.disc_res.result != BTA_SUCCESS)
    bta_dm_report(BTA_DM_DISC_RES_EVT, &p_data->disc_result.result);
  bta_dm_post_search_cmpl(BTA_DM_API_DISCOVER_EVT, 0);
}

static void bta_dm_di_disc_callback(UINT16 result) {
  bta_dm_post_search_cmpl(BTA_DM_API_DI_DISCOVER_EVT, result);
}

void bta_dm_di_disc(tBTA_DM_MSG *p_data) {
  tBTA_DM_API_DI_DISC *p = &p_data->di_disc;
  bta_dm_search_begin();
  bta_dm_search_cb.p_search_cback = p->p_cback;
  bdcpy(bta_dm_search_cb.peer_bdaddr, p->bd_addr);
  bta_dm_di_cb.p_di_db = p->p_sdp_db;
  if (p->p_sdp_db == NULL ||
      SDP_DiDiscover(p->bd_addr, p->p_sdp_db, p->len, bta_dm_di_disc_callback) != SDP_SUCCESS)
    bta_dm_post_search_cmpl(BTA_DM_API_DI_DISCOVER_EVT, 1);
}

/* Ends a running GATT discovery: a connection still being opened is cancelled first. */
static void bta_dm_cancel_gatt_discovery(void) {
  if (!bta_dm_search_cb.gatt_disc_active)
    return;
  if (bta_dm_search_cb.conn_id == BTA_GATTC_INVALID_CONN_ID)
    BTA_GATTC_CancelOpen(bta_dm_search_cb.client_if, bta_dm_search_cb.peer_bdaddr, TRUE);
  bta_dm_gatt_disc_complete(bta_dm_search_cb.conn_id, BTA_DM_GATT_ERROR);
}

/* Cancels the running name request of the search; its end then reaches nobody. */
static void bta_dm_name_give_up(void) {
  if (bta_dm_search_cb.name_wait == BTA_DM_NAME_RUNNING)
    BTM_CancelRemoteDeviceName();
  bta_dm_search_cb.name_wait = BTA_DM_NAME_NONE;
  BTM_SecDeleteRmtNameNotifyCallback(bta_dm_service_search_remname_cback);
}

/* A device-identification discovery writes into its caller's database until its SDP search
 * ends: that search is cancelled, and its end (reported once it comes) ends the discovery, after
 * which the caller may free the database. TRUE when one was running. */
static BOOLEAN bta_dm_di_cancel(void) {
  if (bta_dm_di_cb.p_di_db == NULL)
    return FALSE;
  SDP_CancelServiceSearch(bta_dm_di_cb.p_di_db);
  return TRUE;
}

/* A search cancelled in ACTIVE: what still runs is given up, and a completion message is posted
 * (or comes from the inquiry's cancel, or from the end of a device identification's SDP search)
 * that ends the CANCELLING state and reports the cancel: one report per search, which its
 * client takes as the search's end. */
void bta_dm_search_cancel(tBTA_DM_MSG *) {
  if (bta_dm_di_cancel())
    return;
  /* A late SDP result must not be written into the database nor reach the next search. */
  bta_dm_release_sdp_db();
  /* Nor may the wait for the last peer's link to drop move on to a next device. */
  bta_dm_stop_search_timer();
  bta_dm_search_cb.wait_disc = FALSE;
  bta_dm_search_cb.sdp_results = FALSE;
  if (BTM_IsInquiryActive()) {
    bta_dm_search_cb.cancel_pending = TRUE;
    if (BTM_CancelInquiry() != BTM_CMD_STARTED) {
      bta_dm_search_cb.cancel_pending = FALSE;
      bta_dm_name_give_up();
      bta_dm_cancel_gatt_discovery();
      bta_dm_post_search_cmpl(BTA_DM_API_DISCOVER_EVT, 0);
    }
  } else if (!bta_dm_search_cb.name_discover_done) {
    bta_dm_name_give_up();
    bta_dm_post_search_cmpl(BTA_DM_API_DISCOVER_EVT, 0);
  } else {
    bta_dm_post_inquiry_cmpl(0);
  }
  bta_dm_cancel_gatt_discovery();
}

/* A cancel while idle, while cancelling or during a one-device discovery. Nothing is reported
 * here: a discovery still running reports the cancel when its next completion arrives (its
 * running name request is cancelled, which makes that completion come sooner), and with
 * nothing running there is no search to end. */
void bta_dm_search_cancel_notify(tBTA_DM_MSG *) {
  if (bta_dm_search_cb.name_wait == BTA_DM_NAME_RUNNING)
    BTM_CancelRemoteDeviceName();
  bta_dm_cancel_gatt_discovery();
}

/* The completion that ends a cancel: the search is over and its cancel reported. */
void bta_dm_search_cancel_transac_cmpl(tBTA_DM_MSG *p_data) {
  bta_dm_release_sdp_db();
  bta_dm_di_cb.p_di_db = NULL; /* its SDP search has ended: the database is the caller's again */
  bta_dm_report(BTA_DM_SEARCH_CANCEL_CMPL_EVT, NULL);
  bta_dm_name_give_up();
  bta_dm_search_cancel_notify(p_data);
}

void bta_dm_search_reset(void) {
  bta_sys_stop_timer(&bta_dm_search_cb.search_timer);
  bta_sys_stop_timer(&bta_dm_search_cb.gatt_close_timer);
  bta_dm_release_sdp_db();
  utl_freebuf((void **)&bta_dm_search_cb.p_search_queue);
  utl_freebuf((void **)&bta_dm_search_cb.p_srvc_uuid);
  memset(&bta_dm_search_cb, 0, sizeof(bta_dm_search_cb));
  bta_dm_search_cb.conn_id = BTA_GATTC_INVALID_CONN_ID;
}

void bta_dm_search_cancel_cmpl(tBTA_DM_MSG *) {
  if (bta_dm_search_cb.p_search_queue != NULL) {
    bta_sys_sendmsg(bta_dm_search_cb.p_search_queue);
    bta_dm_search_cb.p_search_queue = NULL;
  }
}

static void bta_dm_search_answer_dropped(tBTA_DM_MSG *p_data);

/* Parks the request itself, its UUID list within it, until the cancel completes: the state
 * machine leaves its buffer to the queue, so parking needs no buffer of its own. A request
 * parked before is replaced, and answered as dropped to its own requester. Requests always
 * come in a buffer of their own. */
static void bta_dm_queue_request(tBTA_DM_MSG *p_data) {
  bta_dm_search_clear_queue(NULL);
  bta_dm_search_cb.p_search_queue = p_data;
}

void bta_dm_queue_search(tBTA_DM_MSG *p_data) {
  bta_dm_queue_request(p_data);
}

void bta_dm_queue_disc(tBTA_DM_MSG *p_data) {
  bta_dm_queue_request(p_data);
}

/* A request that never runs hears its end at once: a search or discovery that a cancel or a
 * disable dropped is cancelled, a device-identification discovery fails. The continuation of a
 * search that waited for a role switch is no request: the search it continues reports its own
 * end. */
static void bta_dm_search_answer_dropped(tBTA_DM_MSG *p_data) {
  tBTA_DM_SEARCH result;
  memset(&result, 0, sizeof(result));
  switch (p_data->hdr.event) {
    case BTA_DM_API_SEARCH_EVT:
      if (p_data->search.rs_res == 0 && p_data->search.p_cback)
        p_data->search.p_cback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, NULL);
      break;
    case BTA_DM_API_DISCOVER_EVT:
      if (p_data->discover.p_cback)
        p_data->discover.p_cback(BTA_DM_SEARCH_CANCEL_CMPL_EVT, NULL);
      break;
    case BTA_DM_API_DI_DISCOVER_EVT:
      bdcpy(result.di_disc.bd_addr, p_data->di_disc.bd_addr);
      result.di_disc.result = BTA_FAILURE;
      if (p_data->di_disc.p_cback)
        p_data->di_disc.p_cback(BTA_DM_DI_DISC_CMPL_EVT, &result);
      break;
    default:
      break;
  }
}

BOOLEAN bta_dm_search_refused(tBTA_DM_MSG *p_data) {
  switch (p_data->hdr.event) {
    case BTA_DM_API_SEARCH_EVT:
    case BTA_DM_API_DISCOVER_EVT:
    case BTA_DM_API_DI_DISCOVER_EVT:
      break;
    default:
      return FALSE;
  }
  GKI_disable();
  BOOLEAN disabling = bta_dm_cb.disable_asked;
  GKI_enable();
  if (!disabling)
    return FALSE;
  APPL_TRACE_DEBUG("bta_dm_search_refused: event 0x%x while disabling", p_data->hdr.event);
  bta_dm_search_answer_dropped(p_data);
  return TRUE;
}

void bta_dm_search_clear_queue(tBTA_DM_MSG *) {
  tBTA_DM_MSG *p_parked = bta_dm_search_cb.p_search_queue;
  bta_dm_search_cb.p_search_queue = NULL;
  if (p_parked == NULL)
    return;
  bta_dm_search_answer_dropped(p_parked);
  GKI_freebuf(p_parked);
}

void bta_dm_search_disable(void) {
  if (bta_dm_search_cb.state == BTA_DM_SEARCH_ACTIVE && bta_dm_di_cancel()) {
    /* The end of its SDP search reports the device identification failed. */
  } else if (bta_dm_search_cb.state != BTA_DM_SEARCH_IDLE) {
    /* Through the search state machine, so that the search ends (and is reported) once; in
     * place, so that no buffer is needed and a request parked behind an earlier cancel is
     * dropped now. */
    BT_HDR cancel;
    memset(&cancel, 0, sizeof(cancel));
    cancel.event = BTA_DM_API_SEARCH_CANCEL_EVT;
    bta_dm_search_sm_execute(&cancel);
  }
  /* The GATT connection kept after the last LE discovery (also one a cancelled discovery has
   * just left) closes now: no discovery takes it up again before the next enable. */
  bta_sys_stop_timer(&bta_dm_search_cb.gatt_close_timer);
  bta_dm_close_gatt_conn(NULL);
}

/* Closes the connection kept after its discovery. One that a discovery took up again since (its
 * close already under way when it did) is in use and stays open. */
void bta_dm_close_gatt_conn(tBTA_DM_MSG *) {
  static const BD_ADDR no_peer = {0};
  if (bdcmp(bta_dm_search_cb.pending_close_bda, no_peer) == 0)
    return;
  if (bta_dm_search_cb.conn_id != BTA_GATTC_INVALID_CONN_ID)
    BTA_GATTC_Close(bta_dm_search_cb.conn_id);
  memset(bta_dm_search_cb.pending_close_bda, 0, BD_ADDR_LEN);
  bta_dm_search_cb.conn_id = BTA_GATTC_INVALID_CONN_ID;
}

/* The second a discovery's GATT connection is kept has passed: the close goes through the
 * search's steps, in order with them, whether a buffer carries it or not. It belongs to no
 * search: it closes the connection if that is still kept (bta_dm_close_gatt_conn). */
static void bta_dm_gatt_close_timer_cback(void *) {
  tBTA_DM_SEARCH_STEP msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.event = BTA_DM_DISC_CLOSE_TOUT_EVT;
  bta_dm_search_post(&msg, sizeof(msg));
}

/* GATT discovery on LE links. */
static tBT_UUID *bta_dm_current_gatt_uuid(void) {
  if (bta_dm_search_cb.p_srvc_uuid == NULL || bta_dm_search_cb.uuid_to_search == 0)
    return NULL;
  return &bta_dm_search_cb.p_srvc_uuid[bta_dm_search_cb.num_uuid - bta_dm_search_cb.uuid_to_search];
}

static void bta_dm_gatt_disc_complete(UINT16 conn_id, UINT8 status) {
  APPL_TRACE_DEBUG("bta_dm_gatt_disc_complete conn_id = %d", conn_id);
  if (bta_dm_search_cb.uuid_to_search > 0)
    bta_dm_search_cb.uuid_to_search--;
  /* A search that no buffer carried is never answered: the discovery ends failed. */
  if (status == BTA_GATT_OK && bta_dm_search_cb.uuid_to_search > 0) {
    if (BTA_GATTC_ServiceSearchRequest(conn_id, bta_dm_current_gatt_uuid()))
      return;
    status = BTA_DM_GATT_ERROR;
  }
  bta_dm_search_cb.uuid_to_search = 0;
  APPL_TRACE_DEBUG("service found: 0x%08x", bta_dm_search_cb.services_found);
  bta_dm_post_disc_result(bta_dm_search_cb.services_found,
                          status == BTA_GATT_OK ? BTA_SUCCESS : BTA_FAILURE);
  if (conn_id != BTA_GATTC_INVALID_CONN_ID) {
    /* Keep the connection a second for another discovery of the same peer. */
    bta_dm_search_cb.gatt_close_timer.p_cback = bta_dm_gatt_close_timer_cback;
    bta_sys_start_timer(&bta_dm_search_cb.gatt_close_timer, 0, BTA_DM_GATT_CLOSE_DELAY_MS);
    bdcpy(bta_dm_search_cb.pending_close_bda, bta_dm_search_cb.peer_bdaddr);
  }
  bta_dm_search_cb.gatt_disc_active = FALSE;
}

static void bta_dm_proc_open_evt(tBTA_GATTC_OPEN *p_data) {
  APPL_TRACE_DEBUG("BTA_GATTC_OPEN_EVT conn_id = %d client_if=%d status = %d", p_data->conn_id,
                   p_data->client_if, p_data->status);
  if (p_data->status == BTA_GATT_OK && p_data->conn_id == bta_dm_search_cb.conn_id)
    return; /* the connection the discovery already uses */
  /* Only a discovery waiting for its peer's connection takes it: the open of a discovery that
   * was cancelled meanwhile comes late, and neither serves a later discovery (of another peer)
   * nor stays open with nothing to close it. */
  if (!bta_dm_search_cb.gatt_disc_active ||
      bdcmp(bta_dm_search_cb.peer_bdaddr, p_data->remote_bda) != 0) {
    if (p_data->status == BTA_GATT_OK)
      BTA_GATTC_Close(p_data->conn_id);
    return;
  }
  bta_dm_search_cb.conn_id = p_data->conn_id;
  if (p_data->status != BTA_GATT_OK)
    bta_dm_gatt_disc_complete(BTA_GATTC_INVALID_CONN_ID, p_data->status);
  else if (!BTA_GATTC_ServiceSearchRequest(p_data->conn_id, bta_dm_current_gatt_uuid()))
    bta_dm_gatt_disc_complete(p_data->conn_id, BTA_DM_GATT_ERROR);
}

void bta_dm_gattc_callback(tBTA_GATTC_EVT event, tBTA_GATTC *p_data) {
  APPL_TRACE_DEBUG("bta_dm_gattc_callback event = %d", event);
  if (p_data == NULL)
    return;
  switch (event) {
    case BTA_GATTC_REG_EVT:
      bta_dm_search_cb.client_if =
          p_data->reg_oper.status == BTA_GATT_OK ? p_data->reg_oper.client_if : 0;
      APPL_TRACE_DEBUG("BTA_GATTC_REG_EVT client_if = %d", bta_dm_search_cb.client_if);
      break;
    case BTA_GATTC_OPEN_EVT:
      bta_dm_proc_open_evt(&p_data->open);
      break;
    case BTA_GATTC_SEARCH_RES_EVT:
      if (bta_dm_search_cb.state != BTA_DM_SEARCH_IDLE) {
        tBTA_DM_SEARCH result;
        memset(&result, 0, sizeof(result));
        bdcpy(result.disc_ble_res.bd_addr, bta_dm_search_cb.peer_bdaddr);
        bta_dm_copy_peer_name(result.disc_ble_res.bd_name);
        result.disc_ble_res.service = p_data->srvc_res.service_uuid.id.uuid;
        bta_dm_report(BTA_DM_DISC_UUID_RES_EVT, &result);
      }
      break;
    case BTA_GATTC_SEARCH_CMPL_EVT:
      if (bta_dm_search_cb.state != BTA_DM_SEARCH_IDLE)
        bta_dm_gatt_disc_complete(p_data->search_cmpl.conn_id, p_data->search_cmpl.status);
      break;
    case BTA_GATTC_CLOSE_EVT:
      APPL_TRACE_DEBUG("BTA_GATTC_CLOSE_EVT reason = %d", p_data->close.reason);
      /* The discovery's connection is gone: nothing is left to close or to take up again. */
      if (p_data->close.conn_id == bta_dm_search_cb.conn_id) {
        bta_sys_stop_timer(&bta_dm_search_cb.gatt_close_timer);
        memset(bta_dm_search_cb.pending_close_bda, 0, BD_ADDR_LEN);
        bta_dm_search_cb.conn_id = BTA_GATTC_INVALID_CONN_ID;
      }
      /* Only a GATT discovery of the peer ends with its connection; another discovery of the
       * peer (its SDP search) runs on. */
      if (bta_dm_search_cb.state != BTA_DM_SEARCH_IDLE && bta_dm_search_cb.gatt_disc_active &&
          bdcmp(bta_dm_search_cb.peer_bdaddr, p_data->close.remote_bda) == 0)
        bta_dm_gatt_disc_complete(BTA_GATTC_INVALID_CONN_ID, BTA_DM_GATT_ERROR);
      break;
    default:
      break;
  }
}

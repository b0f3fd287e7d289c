/* Inquiry database and scan settings: the start-up, reset and lookup that the bring-up and the
 * device records use, and the scan-type and inquiry-mode writes of the controller set-up. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/hcic/hcimsgs.h"

void btm_inq_db_init(void) {
  btm_cb.btm_inq_vars.no_inc_ssp = FALSE;
}

void btm_inq_db_reset(void) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  btu_stop_timer(&p_inq->inq_timer_ent);
  if (p_inq->inq_active) {
    UINT8 was = p_inq->inq_active;
    p_inq->inq_active = 0;
    tBTM_CMPL_CB *p_cb = p_inq->p_inq_cmpl_cb;
    p_inq->p_inq_cmpl_cb = NULL;
    if ((was == 0x01 || was == 0x02) && p_cb) {
      tBTM_INQUIRY_CMPL cmpl = {BTM_SUCCESS, 0};
      p_cb(&cmpl);
    }
  }
  if (p_inq->p_remname_cmpl_cb) {
    btu_stop_timer(&p_inq->rmt_name_timer_ent);
    memset(p_inq->remname_bda, 0, BD_ADDR_LEN);
    tBTM_CMPL_CB *p_cb = p_inq->p_remname_cmpl_cb;
    p_inq->p_remname_cmpl_cb = NULL;
    tBTM_REMOTE_DEV_NAME rem_name;
    memset(&rem_name, 0, sizeof(rem_name));
    rem_name.status = BTM_DEV_RESET;
    p_cb(&rem_name);
  }
  if (p_inq->inqfilt_active) {
    p_inq->inqfilt_active = FALSE;
    tBTM_CMPL_CB *p_cb = p_inq->p_inqfilter_cmpl_cb;
    p_inq->p_inqfilter_cmpl_cb = NULL;
    if (p_cb) {
      UINT8 status = BTM_DEV_RESET;
      p_cb(&status);
    }
  }
  p_inq->pending_filt_complete_event = 0;
  p_inq->state = 0;
  p_inq->p_inq_results_cb = NULL;
  for (int i = 0; i < BTM_INQ_DB_SIZE; i++) {
    if (btm_cb.inq_db[i].in_use) {
      btm_cb.inq_db[i].in_use = FALSE;
      if (p_inq->p_inq_change_cb)
        p_inq->p_inq_change_cb(&btm_cb.inq_db[i].inq_info, FALSE);
    }
  }
  if (p_inq->p_bd_db) {
    GKI_freebuf(p_inq->p_bd_db);
    p_inq->p_bd_db = NULL;
  }
  p_inq->num_bd_entries = 0;
  p_inq->max_bd_entries = 0;
  p_inq->discoverable_mode = 0;
  p_inq->connectable_mode = 0;
  p_inq->page_scan_type = 0;
  p_inq->inq_scan_type = 0;
}

tBTM_INQ_INFO *BTM_InqDbRead(const BD_ADDR p_bda) {
  for (int i = 0; i < BTM_INQ_DB_SIZE; i++) {
    tINQ_DB_ENT *p = &btm_cb.inq_db[i];
    if (p->in_use && memcmp(p->inq_info.results.remote_bd_addr, p_bda, BD_ADDR_LEN) == 0)
      return &p->inq_info;
  }
  return NULL;
}

tBTM_STATUS BTM_SetInquiryMode(UINT8 mode) {
  const UINT8 *f = btm_cb.devcb.local_lmp_features[0];
  if (mode == 1) {
    if (!BTM_FEAT(f, 3, 6))
      return BTM_MODE_UNSUPPORTED;
  } else if (mode == 2) {
    if (!BTM_FEAT(f, 6, 0))
      return BTM_MODE_UNSUPPORTED;
  } else if (mode != 0) {
    return BTM_ILLEGAL_VALUE;
  }
  if (!BTM_IsDeviceUp())
    return BTM_WRONG_MODE;
  return btsnd_hcic_write_inquiry_mode(mode) ? BTM_SUCCESS : BTM_NO_RESOURCES;
}

/* Write Inquiry (Page) Scan Type when the controller can interlace and the type changes. */
static tBTM_STATUS btm_set_scan_type(UINT16 scan_type, UINT16 *p_stored, UINT8 feat_bit,
                                     BOOLEAN (*send)(UINT8)) {
  if (scan_type > 1)
    return BTM_ILLEGAL_VALUE;
  if (!BTM_FEAT(btm_cb.devcb.local_lmp_features[0], 3, feat_bit))
    return BTM_MODE_UNSUPPORTED;
  if (scan_type == *p_stored)
    return BTM_SUCCESS;
  if (!BTM_IsDeviceUp())
    return BTM_WRONG_MODE;
  if (!send((UINT8)scan_type))
    return BTM_NO_RESOURCES;
  *p_stored = scan_type;
  return BTM_SUCCESS;
}

tBTM_STATUS BTM_SetInquiryScanType(UINT16 scan_type) {
  return btm_set_scan_type(scan_type, &btm_cb.btm_inq_vars.inq_scan_type, 4,
                           btsnd_hcic_write_inqscan_type);
}

tBTM_STATUS BTM_SetPageScanType(UINT16 scan_type) {
  return btm_set_scan_type(scan_type, &btm_cb.btm_inq_vars.page_scan_type, 5,
                           btsnd_hcic_write_pagescan_type);
}

/* Stands in for the inquiry database and the inquiry completion, which the BR/EDR inquiry
 * module provides; the LE report handler and the LE inquiry use them. */
#include <string.h>

#include "gki/gki.h"
#include "include/hcidefs.h"
#include "stack/btm/btm_int.h"

/* One address already reported in the current inquiry. */
typedef struct {
  // Value of inq_counter when the entry was written; an entry from an earlier inquiry no longer
  // matches.
  UINT32 inq_count;
  BD_ADDR bd_addr;
} tINQ_BDADDR;

tINQ_DB_ENT *btm_inq_db_find(const BD_ADDR p_bda) {
  for (int i = 0; i < BTM_INQ_DB_SIZE; i++) {
    tINQ_DB_ENT *p = &btm_cb.inq_db[i];
    if (p->in_use && memcmp(p->inq_info.results.remote_bd_addr, p_bda, BD_ADDR_LEN) == 0)
      return p;
  }
  return NULL;
}

/* A free entry, or else the one with the oldest response. */
tINQ_DB_ENT *btm_inq_db_new(const BD_ADDR p_bda) {
  // The comparison below is strict, so among equally old responses the lowest index is replaced.
  tINQ_DB_ENT *p_old = &btm_cb.inq_db[0];
  tINQ_DB_ENT *p_new = NULL;
  for (int i = 0; i < BTM_INQ_DB_SIZE && p_new == NULL; i++) {
    tINQ_DB_ENT *p = &btm_cb.inq_db[i];
    if (!p->in_use)
      p_new = p;
    else if (p->time_of_resp < p_old->time_of_resp)
      p_old = p;
  }
  if (p_new == NULL) {
    p_new = p_old;
    // The callback runs before the wipe, while the entry still holds the device being dropped.
    if (btm_cb.btm_inq_vars.p_inq_change_cb)
      btm_cb.btm_inq_vars.p_inq_change_cb(&p_new->inq_info, FALSE);
  }
  memset(p_new, 0, sizeof(*p_new));
  memcpy(p_new->inq_info.results.remote_bd_addr, p_bda, BD_ADDR_LEN);
  p_new->in_use = TRUE;
  return p_new;
}

// Tests and records in one call: a new address gives FALSE and is stored, so its next report in
// the same inquiry gives TRUE.
BOOLEAN btm_inq_find_bdaddr(BD_ADDR p_bda) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  if ((p_inq->inq_active & BTM_PERIODIC_INQUIRY_ACTIVE) || p_inq->p_bd_db == NULL)
    return FALSE;
  tINQ_BDADDR *p_db = (tINQ_BDADDR *)(p_inq->p_bd_db + 1);
  for (UINT16 i = 0; i < p_inq->num_bd_entries; i++) {
    if (p_db[i].inq_count == p_inq->inq_counter && memcmp(p_db[i].bd_addr, p_bda, BD_ADDR_LEN) == 0)
      return TRUE;
  }
  // With the table full the address is not stored, so its later reports give FALSE again.
  if (p_inq->num_bd_entries < p_inq->max_bd_entries) {
    p_db[p_inq->num_bd_entries].inq_count = p_inq->inq_counter;
    memcpy(p_db[p_inq->num_bd_entries].bd_addr, p_bda, BD_ADDR_LEN);
    p_inq->num_bd_entries++;
  }
  return FALSE;
}

void btm_process_inq_complete(UINT8 status, UINT8 mode) {
  tBTM_INQUIRY_VAR_ST *p_inq = &btm_cb.btm_inq_vars;
  p_inq->inqparms.mode &= (UINT8)~mode;
  if (!(mode & p_inq->inq_active))
    return;
  p_inq->inq_cmpl_info.status = status == HCI_SUCCESS ? BTM_SUCCESS : BTM_ERR_PROCESSING;
  // Other modes of the inquiry are still running; the last one to end finishes it, and its status
  // is the one reported.
  if (p_inq->inqparms.mode != 0)
    return;
  btm_clear_all_pending_le_entry();
  p_inq->inq_counter++;
  p_inq->state = 0;
  p_inq->inq_active = 0;
  p_inq->p_inq_results_cb = NULL;
  // The callback is taken out first, so one registered from inside the call is not wiped.
  tBTM_CMPL_CB *p_cb = p_inq->p_inq_cmpl_cb;
  p_inq->p_inq_cmpl_cb = NULL;
  if (p_cb)
    p_cb(&p_inq->inq_cmpl_info);
}

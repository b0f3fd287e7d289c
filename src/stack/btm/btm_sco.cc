/* SCO and eSCO: the defaults set at start and the link queries that the ACL code uses. */
#include <string.h>

#include "gki/gki.h"
#include "stack/btm/btm_int.h"

void btm_sco_init(void) {
  tSCO_CB *p = &btm_cb.sco_cb;
  for (int i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    p->sco_db[i].hci_handle = 0xFFFF;
    p->sco_db[i].state = SCO_ST_UNUSED;
  }
  p->def_esco_pkt_types = 0x03BF;
  p->sco_disc_reason = 0xFFFF;
  p->sco_route = 1;
}

BOOLEAN btm_is_sco_active_by_bdaddr(const BD_ADDR remote_bda) {
  for (int i = 0; i < BTM_MAX_SCO_LINKS; i++) {
    const tSCO_CONN *p = &btm_cb.sco_cb.sco_db[i];
    if (p->state == SCO_ST_CONNECTED && memcmp(p->peer_addr, remote_bda, BD_ADDR_LEN) == 0)
      return TRUE;
  }
  return FALSE;
}

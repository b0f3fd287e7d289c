/* The SCO data-ready call-in: the platform tells the profile owning the link that uplink
 * audio waits. */
#include <string.h>

#include "bta/dm/bta_dm_sco_co.h"
#include "bta/sys/bta_sys.h"
#include "gki/gki.h"

void bta_dm_sco_ci_data_ready(UINT16 event, UINT16 handle) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getbuf(sizeof(BT_HDR));
  if (p_buf == NULL)
    return;
  memset(p_buf, 0, sizeof(*p_buf));
  p_buf->event = event;
  p_buf->layer_specific = handle;
  bta_sys_sendmsg(p_buf);
}

/* Call-outs of the phonebook client: nothing is stored locally; each body piece goes to the
 * server PBC module, copied, since the packet holding it belongs to the phonebook client. */
#include <string.h>

#include "bta/pb/bta_pbc_api.h"
#include "gki/gki.h"
#include "include/bt_trace.h"
#include "server/pb/zivo_sv_pbc.h"
#include "server/sys/zivo_task.h"

void bta_pbc_co_open(UINT16 evt, BD_ADDR bd_addr, UINT8 app_id) {
  bta_pbc_ci_open(1, BTA_PBC_CO_OK, 0, evt, bd_addr);
}

void bta_pbc_co_write(int fd, const UINT8 *p_buf, UINT16 nbytes, UINT16 evt, BD_ADDR bd_addr,
                      UINT8 app_id) {
  UINT16 size = (UINT16)(sizeof(tZIVO_SV_PBC_CO_WRITE) + nbytes);
  UINT8 *p_rec = (UINT8 *)GKI_getbuf(size);
  if (p_rec == NULL) {
    bta_pbc_ci_write(fd, BTA_PBC_CO_FAIL, evt, bd_addr);
    return;
  }
  tZIVO_SV_PBC_CO_WRITE rec;
  memset(&rec, 0, sizeof(rec));
  rec.fd = fd;
  rec.nbytes = nbytes;
  rec.evt = evt;
  bdcpy(rec.bd_addr, bd_addr);
  memcpy(p_rec, &rec, sizeof(rec));
  if (nbytes != 0)
    memcpy(p_rec + sizeof(rec), p_buf, nbytes);
  BOOLEAN forwarded = zivo_sv_co_forward(ZIVO_SV_MODULE_PBC, ZIVO_SV_PBC_CO_WRITE, p_rec, size);
  GKI_freebuf(p_rec);
  /* A piece the server task will never see is answered failed here: the pull ends reported
   * failed rather than waiting for good for its write. */
  if (!forwarded)
    bta_pbc_ci_write(fd, BTA_PBC_CO_FAIL, evt, bd_addr);
}

int bta_pbc_co_close(int fd, UINT8 app_id) {
  APPL_TRACE_DEBUG("[CO] bta_pbc_co_close: handle:%d, app id:%d", fd, app_id);
  return 0;
}

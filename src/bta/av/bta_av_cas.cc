/* Audio source service: the cover-art pass-through. The imaging server serves the remote
 * controller's cover-art requests; the client's cover-art callback gets its events, and the
 * client's answers go back to it. */
#include <string.h>

#include "bta/av/bta_av_int.h"
#include "bta/bi/bta_bi_api.h"
#include "bta/sys/bta_sys_msg.h"
#include "include/bt_trace.h"

// Adapts the public disable to the registration's handler, which returns nothing; the status is
// dropped, so a disable that fails here is not reported.
static void bta_av_bis_sys_disable(void) {
  BTA_AvCoverArtDisableServer();
}

// Has static storage because bta_sys_post_enable is given its address, not a copy.
static const tBTA_SYS_REG bta_av_bis_reg = {bta_bis_hdl_event, bta_av_bis_sys_disable};

/* The buffer is had before anything changes: an enable that cannot be posted leaves the client's
 * callback and the system manager's registration as they were. */
tBTA_STATUS BTA_AvCoverArtEnableServer(UINT8 sec_mask, tBTA_AV_CAS_CBACK *p_cback, UINT8 app_id) {
  tBTA_BIS_API_REQ *p_msg =
      (tBTA_BIS_API_REQ *)bta_sys_msg_alloc(BTA_BIS_API_ENABLE_EVT, 0, sizeof(tBTA_BIS_API_REQ));
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  // With task switching held off, storing the callback and reading psm form one step for the other
  // tasks; the message is then filled from the local copy, which keeps the locked stretch short.
  GKI_sched_lock();
  bta_av_cb.p_cas_cback = p_cback;
  UINT16 psm = bta_av_cb.psm;
  GKI_sched_unlock();
  tBTA_BIS_ENABLE *p_en = &p_msg->param.enable;
  p_en->sec_mask = sec_mask;
  p_en->sdp.functions = 0x01C0;
  p_en->sdp.scn = 0;
  p_en->sdp.psm = psm;
  p_en->sdp.capability = 0x01;
  p_en->sdp.features = 0x0010;
  p_en->sdp.version = 0;
  p_en->sdp.skip_sdp = TRUE;
  // The server reports to bta_av_cas_cback rather than to p_cback, so the handle and the open
  // flags are recorded before the client hears of an event.
  p_en->p_cback = bta_av_cas_cback;
  p_en->app_id = app_id;
  return bta_sys_post_enable(BTA_ID_BIS, &bta_av_bis_reg, p_msg);
}

// Only posts the request: p_cas_cback and cas_bi_handle keep their values, so an event the server
// reports afterwards still reaches the client.
tBTA_STATUS BTA_AvCoverArtDisableServer(void) {
  return bta_sys_post_disable(BTA_ID_BIS, BTA_BIS_API_DISABLE_EVT);
}

// Answers a properties request with one buffer that holds the record, then the attachments, then
// the variants. With p_prop NULL only the response code goes out, over zeroed properties.
tBTA_STATUS BTA_AvCoverArtImagePropertiesRsp(UINT8 rsp, const tBIP_IMAGE_PROPERTIES *p_prop) {
  UINT16 n_attach = 0, n_variant = 0;
  if (p_prop != NULL) {
    // An array pointer of NULL forces its count to 0, so the size and the copies below leave that
    // array out whatever count the caller gave.
    n_attach = p_prop->attach != NULL ? p_prop->num_attach : 0;
    n_variant = p_prop->variant != NULL ? p_prop->num_variant : 0;
  }
  UINT16 size = (UINT16)(sizeof(tBTA_BIS_API_REQ) + n_attach * sizeof(tBIP_IMAGE_ATTACH) +
                         n_variant * sizeof(tBIP_IMAGE_DESC));
  tBTA_BIS_API_REQ *p_msg = (tBTA_BIS_API_REQ *)GKI_getbuf(size);
  if (p_msg == NULL)
    return BTA_NO_RESOURCES;
  // Clears the fixed record only; the bytes behind it are filled completely by the copies below.
  memset(p_msg, 0, sizeof(*p_msg));
  p_msg->hdr.event = BTA_BIS_API_RSP_EVT;
  GKI_sched_lock();
  p_msg->bic_handle = bta_av_cb.cas_bi_handle;
  GKI_sched_unlock();
  p_msg->bip_op = BIP_OP_GET_IMG_PROP;
  tBTA_BIS_PROP_RSP *p_rsp = &p_msg->param.prop;
  p_rsp->rsp_type = BIP_OP_GET_IMG_PROP;
  p_rsp->rsp_code = rsp;
  if (p_prop != NULL) {
    /* The arrays travel behind the record; the record points at the copies. */
    p_rsp->prop = *p_prop;
    // With 2 attachments and 3 variants, the attachments start right behind the record and the
    // variants 2 * sizeof(tBIP_IMAGE_ATTACH) bytes later.
    UINT8 *p_behind = (UINT8 *)(p_msg + 1);
    // The structure copy brought the caller's pointers along; clearing them keeps an empty array
    // from leaving the receiver a pointer into the caller's memory.
    p_rsp->prop.attach = NULL;
    p_rsp->prop.variant = NULL;
    p_rsp->prop.num_attach = (UINT8)n_attach;
    p_rsp->prop.num_variant = (UINT8)n_variant;
    if (n_attach != 0) {
      p_rsp->prop.attach = (tBIP_IMAGE_ATTACH *)p_behind;
      memcpy(p_behind, p_prop->attach, n_attach * sizeof(tBIP_IMAGE_ATTACH));
      p_behind += n_attach * sizeof(tBIP_IMAGE_ATTACH);
    }
    if (n_variant != 0) {
      p_rsp->prop.variant = (tBIP_IMAGE_DESC *)p_behind;
      memcpy(p_behind, p_prop->variant, n_variant * sizeof(tBIP_IMAGE_DESC));
    }
  }
  bta_sys_sendmsg(p_msg);
  return BTA_SUCCESS;
}

static tBTA_STATUS bta_av_cas_get_obj_rsp(UINT8 op, UINT8 rsp_code, const char *p_name) {
  GKI_sched_lock();
  UINT8 handle = bta_av_cb.cas_bi_handle;
  GKI_sched_unlock();
  return BTA_BisGetObjRsp(0, handle, op, rsp_code, p_name);
}

tBTA_STATUS BTA_AvCoverArtGetImageRsp(UINT8 rsp_code, const char *p_name) {
  return bta_av_cas_get_obj_rsp(BIP_OP_GET_IMG, rsp_code, p_name);
}

tBTA_STATUS BTA_AvCoverArtGetThumbRsp(UINT8 rsp_code, const char *p_name) {
  return bta_av_cas_get_obj_rsp(BIP_OP_GET_THUMB, rsp_code, p_name);
}

/* The imaging server's callback, in the stack task. */
void bta_av_cas_cback(UINT8 event, void *p_data) {
  switch (event) {
    case BTA_AV_CAS_ENABLE_EVT:
      // The event data is a single byte, the handle that later responses are sent on; without data
      // the previous handle stays.
      if (p_data != NULL)
        bta_av_cb.cas_bi_handle = *(UINT8 *)p_data;
      break;
    case BTA_AV_CAS_OPEN_EVT:
      if (p_data == NULL)
        break;
      // The event data is the peer's address. The first stream with that address leads to its
      // AVRCP handle, looked up by hdi + 1: a stream with hdi 0 is sought under 1.
      for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
        tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[i];
        if (p_scb == NULL || bdcmp(p_scb->peer_addr, (UINT8 *)p_data) != 0)
          continue;
        tBTA_AV_RCB *p_rcb = bta_av_get_rcb_by_shdl((UINT8)(p_scb->hdi + 1));
        if (p_rcb != NULL)
          p_rcb->is_cas_open = TRUE;
        break;
      }
      break;
    case BTA_AV_CAS_DISC_EVT:
      // One event clears one flag, that of the lowest-indexed handle marked open.
      for (int i = 0; i < BTA_AV_NUM_RCB; i++) {
        if (bta_av_cb.rcb[i].is_cas_open) {
          bta_av_cb.rcb[i].is_cas_open = FALSE;
          break;
        }
      }
      break;
    default:
      break;
  }
  // Runs for unhandled event codes too, and after the bookkeeping, so a client that answers from
  // inside its callback already uses the new handle.
  if (bta_av_cb.p_cas_cback != NULL)
    bta_av_cb.p_cas_cback(event, p_data);
}

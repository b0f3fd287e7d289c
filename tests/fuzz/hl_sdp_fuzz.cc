// The health module's search of a peer's health records: a search started for the operation
// the first byte chooses runs through the real SDP client, whose responses are the input's
// records; the records found are parsed into the control link's result, which must hold only
// terminated texts and counts within their tables.
#include <cstdint>
#include <cstring>

#include "bta_hl_fakes.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "stack/sdp/sdp_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  hlfake::Reset();
  sdp_init();
  memset(&bta_hl_cb, 0, sizeof(bta_hl_cb));
  zivo::fuzz::Input in(data, size);
  uint8_t how = in.Byte();

  bta_hl_cb.acb[0].in_use = TRUE;
  tBTA_HL_MCL_CB *p_mcb = &bta_hl_cb.acb[0].mcb[0];
  p_mcb->in_use = TRUE;
  const BD_ADDR peer = {0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6};
  bdcpy(p_mcb->bd_addr, peer);
  tBTA_HL_MDL_CB *p_dcb = &p_mcb->mdl[0];
  p_dcb->in_use = TRUE;
  p_dcb->local_mdep_id = (how & 1) ? 1 : 0;
  p_dcb->peer_mdep_role = (how >> 1) & 1;
  UINT8 oper = (UINT8)(BTA_HL_SDP_OP_CCH_INIT + (how >> 2) % 5);
  p_mcb->sdp_oper = oper;

  if (bta_hl_init_sdp(oper, 0, 0, 0) == BTA_HL_STATUS_OK) {
    const uint16_t cid = sdpfake::g.next_cid;
    tL2CAP_APPL_INFO &reg = sdpfake::g.reg;
    reg.pL2CA_ConnectCfm_Cb(cid, 0);
    tL2CAP_CFG_INFO cfg = {}, ok = {};
    reg.pL2CA_ConfigInd_Cb(cid, &cfg);
    reg.pL2CA_ConfigCfm_Cb(cid, &ok);
    while (!in.Empty() && sdpu_find_ccb_by_cid(cid) != nullptr) {
      sdpfake::Receive(cid, in.Record(1000));
      sdpfake::g.sent.clear();
    }
    if (sdpu_find_ccb_by_cid(cid) != nullptr && !sdpfake::g.disconnect_reqs.empty())
      reg.pL2CA_DisconnectCfm_Cb(cid, 0);
  }

  const tBTA_HL_SDP &r = p_mcb->sdp;
  ZIVO_FUZZ_CHECK(r.num_recs <= BTA_HL_NUM_SDP_RECS);
  for (int i = 0; i < r.num_recs; i++) {
    const tBTA_HL_SDP_REC &x = r.sdp_rec[i];
    ZIVO_FUZZ_CHECK(x.num_mdeps <= BTA_HL_NUM_SDP_MDEPS);
    ZIVO_FUZZ_CHECK(strnlen(x.srv_name, sizeof(x.srv_name)) < sizeof(x.srv_name));
    ZIVO_FUZZ_CHECK(strnlen(x.srv_desp, sizeof(x.srv_desp)) < sizeof(x.srv_desp));
    ZIVO_FUZZ_CHECK(strnlen(x.provider_name, sizeof(x.provider_name)) < sizeof(x.provider_name));
    for (const tBTA_HL_SDP_MDEP_CFG &m : x.mdep_cfg)
      ZIVO_FUZZ_CHECK(strnlen(m.mdep_desp, sizeof(m.mdep_desp)) < sizeof(m.mdep_desp));
  }

  /* A search the input left running is dropped without its completion: its database goes. */
  for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
    if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
      sdpu_release_ccb(&sdp_cb.ccb[i]);
  utl_freebuf((void **)&p_mcb->p_db);
  zivo::fake::Reset();
  return 0;
}

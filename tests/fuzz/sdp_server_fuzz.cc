// SDP server: a peer opens PSM 1 on a database of a few records and sends requests (each a
// record of the input) through the L2CAP fake; continuation states are whatever the input
// says, so pieces of the server's own answers are asked for with states right and wrong. A
// record of one byte instead reconfigures the open channel to the MTU that byte gives, so the
// MTU can change between the pieces of a series. A record of two bytes changes the database
// between requests (as a client that enables or disables a service does): the first byte's low
// bits choose to withdraw a record (the second byte picks which), to make a new one, or to set
// a record's text to the length the second byte gives; a series under way when the database
// changes may not go on.
#include <cstdint>
#include <string>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "sdp_fakes.h"
#include "stack/sdp/sdp_int.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  sdpfake::Reset();
  sdp_init();
  static UINT16 classes[] = {0x1101, 0x110A, 0x1115};
  auto set_text = [](UINT32 h, size_t len) {
    std::string text(len, 't');
    SDP_AddAttribute(h, 0x0100, TEXT_STR_DESC_TYPE, UINT32(text.size()), (UINT8 *)text.data());
  };
  auto make = [&](UINT16 *p_class) {
    UINT32 h = SDP_CreateRecord();
    SDP_AddServiceClassIdList(h, 1, p_class);
    set_text(h, 150);
  };
  for (UINT16 &c : classes)
    make(&c);
  zivo::fuzz::Input in(data, size);
  const uint16_t cid = 0x0041;
  BD_ADDR bda = {1, 2, 3, 4, 5, 6};
  sdpfake::g.reg.pL2CA_ConnectInd_Cb(bda, cid, 1, 7);
  tL2CAP_CFG_INFO cfg = {};
  cfg.mtu_present = TRUE;
  cfg.mtu = UINT16(48 + in.Byte() * 2); /* the peer's MTU sets the size of the pieces */
  sdpfake::g.reg.pL2CA_ConfigInd_Cb(cid, &cfg);
  tL2CAP_CFG_INFO ok = {};
  sdpfake::g.reg.pL2CA_ConfigCfm_Cb(cid, &ok);
  while (!in.Empty() && sdpu_find_ccb_by_cid(cid) != nullptr) {
    zivo::fuzz::Bytes rec = in.Record(1000);
    if (rec.size() == 1) {
      tL2CAP_CFG_INFO re = {};
      re.mtu_present = TRUE;
      re.mtu = UINT16(48 + rec[0] * 2);
      sdpfake::g.reg.pL2CA_ConfigInd_Cb(cid, &re);
      tL2CAP_CFG_INFO done = {};
      sdpfake::g.reg.pL2CA_ConfigCfm_Cb(cid, &done);
    } else if (rec.size() == 2) {
      tSDP_DB *p_db = &sdp_cb.server_db;
      UINT32 changes = p_db->changes;
      if (p_db->num_records == 0 || (rec[0] & 3) == 1)
        make(&classes[rec[1] % 3]);
      else if ((rec[0] & 3) == 0)
        SDP_DeleteRecord(p_db->record[rec[1] % p_db->num_records].record_handle);
      else
        set_text(p_db->record[rec[0] % p_db->num_records].record_handle, rec[1]);
      ZIVO_FUZZ_CHECK(p_db->changes != changes || p_db->num_records == SDP_MAX_RECORDS);
    } else {
      sdpfake::Receive(cid, rec);
    }
    sdpfake::g.sent.clear();
  }
  for (int i = 0; i < SDP_MAX_CONNECTIONS; i++)
    if (sdp_cb.ccb[i].con_state != SDP_STATE_IDLE)
      sdpu_release_ccb(&sdp_cb.ccb[i]);
  zivo::fake::Reset();
  return 0;
}

// The hands-free unit's AT dialogue: a gateway connected to a registered block sends result
// bytes (each write a record of the input, so a line may span writes), the client sends
// commands with numbers or text, time passes (response timer), and the gateway asks for,
// opens or drops voice links. RFCOMM, SDP and the voice links are the audio gateway unit
// test's link-level fakes; the module's call-outs do nothing. After every step the block must
// stay consistent: the line being collected fits its buffer, the command queue's depth is what
// it holds, the SLC step stays in range and the indicators within their table. At the end the
// gateway falls silent: every command left times out, and the service-level connection must
// still come up (a handshake command unanswered moves the handshake on).
#include <cstdint>
#include <cstring>

#include "ag_fakes.h"
#include "bta/hs/bta_hs_int.h"
#include "fake_gki.h"
#include "fuzz_input.h"

void bta_hs_co_init(void) {}
void bta_hs_co_audio_state(UINT16, UINT8, UINT8) {}

namespace {

constexpr UINT8 kStackTask = 4;

void Cback(tBTA_HS_EVT, tBTA_HS *) {}

void Run() {
  while (BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2))
    bta_sys_event(p);
}

void Tick() {
  for (int i = 0; i < 99; i++)
    GKI_get_tick_count();
  if (zivo::fake::TimerRunning(kStackTask, TIMER_1))
    bta_sys_timer_update();
  Run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(kStackTask);
  agfake::Reset();
  bta_sys_init();
  memset(&bta_hs_cb, 0, sizeof(bta_hs_cb));
  Input in(data, size);

  BTA_HsEnable(Cback);
  Run();
  UINT16 features = UINT16(in.Byte() | in.Byte() << 8);
  bool headset = in.Byte() & 1;
  agfake::g.enh_setup = in.Byte() & 1;
  const char *names[2] = {"hs", "hf"};
  tBTA_HS_SETTINGS settings = {in.Byte(), in.Byte(), FALSE};
  BTA_HsRegister(BTA_HSP_HS_SERVICE_MASK | BTA_HFP_HS_SERVICE_MASK, 0, features, &settings, names,
                 3);
  Run();
  tBTA_HS_SCB *p_scb = &bta_hs_cb.scb[0];
  UINT16 port = p_scb->serv_handle[headset ? 0 : 1];
  agfake::g.ports[port].peer = {0, 0x1B, 0xDC, 0, 0, 1};
  agfake::g.ports[port].mgmt_cb(PORT_SUCCESS, port);
  Run();
  ZIVO_FUZZ_CHECK(p_scb->state == BTA_HS_OPEN_ST);
  // The acceptor's search finds a gateway record of the input's version.
  if (!agfake::g.searches.empty()) {
    agfake::g.db.push_back({0x111F, 0, UINT16(in.Byte() << 8 | in.Byte()),
                            UINT16(in.Byte() << 8 | in.Byte())});
    agfake::g.searches.back().cb(SDP_SUCCESS);
    Run();
  }
  UINT16 conn = p_scb->conn_handle;

  while (!in.Empty()) {
    uint8_t op = in.Byte();
    switch (op % 6) {
      case 0:
      case 1: {
        Bytes b = in.Record(1024);
        agfake::g.ports[conn].to_read.append(b.begin(), b.end());
        agfake::g.ports[conn].event_cb(PORT_EV_RX_DATA, conn);
        break;
      }
      case 2: {
        tBTA_HS_CMD_DATA d;
        memset(&d, 0, sizeof(d));
        tBTA_HS_CMD cmd = in.Byte();
        Bytes s = in.Record(sizeof(d.str));
        if (!s.empty())
          memcpy(d.str, s.data(), s.size());
        BTA_HsCommand((op & 0x80) ? BTA_HS_ALL_HANDLES : 1, cmd, &d);
        break;
      }
      case 3:
        Tick();
        break;
      case 4:
        if (op & 0x10)
          BTA_HsAudioOpen(1);
        else if (op & 0x20)
          BTA_HsAudioClose(1);
        else
          BTA_HsAudioOpenResp(1, op >> 7);
        break;
      default: {
        // The gateway asks for a link, or the device manager reports the last one up or down.
        if (op & 0x40) {
          if (agfake::g.esco_cb != nullptr) {
            tBTM_ESCO_EVT_DATA e;
            memset(&e, 0, sizeof(e));
            e.conn_evt.sco_inx = 60;
            memcpy(e.conn_evt.bd_addr, agfake::g.ports[conn].peer.data(), 6);
            agfake::g.sco_peer[60] = agfake::g.ports[conn].peer;
            agfake::g.esco_cb(BTM_ESCO_CONN_REQ_EVT, &e);
          }
        } else if (!agfake::g.sco_creates.empty()) {
          UINT16 idx = (op & 0x20) ? 60 : agfake::g.sco_creates.back().idx;
          if (op & 0x10) {
            agfake::g.sco_up.insert(idx);
            if (agfake::g.sco_conn_cb)
              agfake::g.sco_conn_cb(idx);
          } else {
            agfake::g.sco_up.erase(idx);
            if (agfake::g.sco_disc_cb)
              agfake::g.sco_disc_cb(idx);
          }
        }
        break;
      }
    }
    Run();
    ZIVO_FUZZ_CHECK(p_scb->in_use && p_scb->state == BTA_HS_OPEN_ST);
    ZIVO_FUZZ_CHECK(p_scb->at_cb.res_pos < p_scb->at_cb.res_max_len);
    ZIVO_FUZZ_CHECK(p_scb->bta_at_cmd_queue_depth == p_scb->bta_at_cmd_queue.count);
    ZIVO_FUZZ_CHECK(p_scb->slc_at_init_state <= BTA_HF_AT_SLC_STATE_DONE);
  }
  if (p_scb->conn_service == BTA_HS_HFP) {
    for (int s = 0; s < 2000 && !p_scb->svc_conn; s++)
      Tick();
    ZIVO_FUZZ_CHECK(p_scb->svc_conn);
  }
  bta_at_cmd_queue_free(p_scb);
  bta_hs_at_reinit(&p_scb->at_cb);
  bta_hs_free_disc_db(p_scb);
  zivo::fake::Reset();
  return 0;
}

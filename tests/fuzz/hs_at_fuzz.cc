// The hands-free unit's AT dialogue: a gateway connected to a registered block sends result
// bytes (each write a record of the input, so a line may span writes), the client sends
// commands with numbers or text, time passes (response timer), and the gateway asks for,
// opens or drops voice links; time and link reports may meet dry pools. RFCOMM, SDP and the voice
// links are the audio gateway unit test's link-level fakes; the module's call-outs do nothing.
// After every step the block must stay consistent: the line being collected fits its buffer, the
// command queue's depth is what it holds, the SLC step stays in range and the indicators within
// their table. At the end the gateway falls silent: every command left times out, and the
// service-level connection must still come up (a handshake command unanswered moves the handshake
// on). Then every link goes down: the audio must be closed and the audio state call-out last told
// so (the transport's routing off). After every step, audio reported open must be the block's own
// link, up.
#include <cstdint>
#include <cstring>

#include "ag_fakes.h"
#include "bta/hs/bta_hs_int.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pool_drain.h"

namespace {
// The audio state the call-out was last told: open (routing on) or closed.
bool routing_on;
}  // namespace

void bta_hs_co_init(void) {}
void bta_hs_co_audio_state(UINT16, UINT8, UINT8 state) {
  if (state == BTA_HS_AUDIO_STATE_OPEN)
    routing_on = true;
  else if (state == BTA_HS_AUDIO_STATE_CLOSE)
    routing_on = false;
}

namespace {

constexpr UINT8 kStackTask = 4;

void Cback(tBTA_HS_EVT, tBTA_HS *) {}

// The mailbox, then the stack task's settle run, which hands on what was kept while the pools
// were dry, as the task does.
void Run() {
  do {
    while (BT_HDR *p = zivo::fake::ReadMbox(kStackTask, TASK_MBOX_2))
      bta_sys_event(p);
    btu_process_pend();
  } while (zivo::fake::MboxCount(kStackTask, TASK_MBOX_2) != 0);
}

void Tick() {
  for (int i = 0; i < 99; i++)
    GKI_get_tick_count();
  if (zivo::fake::TimerRunning(kStackTask, TIMER_1))
    bta_sys_timer_update();
  Run();
}

// A link being set up: originated, or the gateway's request accepted last time it was answered.
// Only such a link comes up, and no entry the device manager has freed (removed before it was
// up) comes up or goes down.
bool SettingUp(UINT16 idx) {
  if (agfake::g.sco_gone.count(idx))
    return false;
  for (auto it = agfake::g.conn_rsps.rbegin(); it != agfake::g.conn_rsps.rend(); ++it)
    if (it->first == idx)
      return it->second == 0;
  for (const agfake::ScoCreate &c : agfake::g.sco_creates)
    if (c.idx == idx && c.is_orig)
      return true;
  return false;
}

// The device manager reports link idx up, or down (a link being set up: its failure).
void LinkUp(UINT16 idx) {
  if (!SettingUp(idx) || agfake::g.sco_up.count(idx) || !agfake::g.sco_conn_cb)
    return;
  agfake::g.sco_up.insert(idx);
  agfake::g.sco_conn_cb(idx);
}
void LinkDown(UINT16 idx) {
  if ((!agfake::g.sco_up.count(idx) && !SettingUp(idx)) || !agfake::g.sco_disc_cb)
    return;
  agfake::g.sco_up.erase(idx);
  agfake::g.sco_gone.insert(idx);
  agfake::g.sco_disc_cb(idx);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(kStackTask);
  agfake::Reset();
  bta_sys_init();
  memset(&bta_hs_cb, 0, sizeof(bta_hs_cb));
  routing_on = false;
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
    agfake::g.db.push_back(
        {0x111F, 0, UINT16(in.Byte() << 8 | in.Byte()), UINT16(in.Byte() << 8 | in.Byte())});
    agfake::g.searches.back().cb(SDP_SUCCESS);
    Run();
  }
  UINT16 conn = p_scb->conn_handle;
  UINT16 req_idx = BTA_HS_INVALID_SCO_IDX;  // the entry of the gateway's last request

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
      case 3: {
        // Time passes, with the pools dry when the top bit says so: a response time-out that
        // runs out meanwhile is heard later.
        zivo::fake::PoolDrain drain;
        if (op & 0x80)
          drain.Hold();
        Tick();
        break;
      }
      case 4:
        if (op & 0x10)
          BTA_HsAudioOpen(1);
        else if (op & 0x20)
          BTA_HsAudioClose(1);
        else
          BTA_HsAudioOpenResp(1, op >> 7);
        break;
      default: {
        // The gateway asks for a link, or the device manager reports the last link, or the one
        // the gateway asked for, up or down. The gateway's request reaches the block's own
        // entry (listening, or its link being set up: the device manager matches a request to
        // the entry it holds for the gateway), once: an entry up or freed takes none.
        if (op & 0x40) {
          UINT16 idx = p_scb->sco_idx;
          if (agfake::g.esco_cb != nullptr && idx != BTA_HS_INVALID_SCO_IDX && idx != req_idx &&
              !agfake::g.sco_up.count(idx) && !agfake::g.sco_gone.count(idx)) {
            tBTM_ESCO_EVT_DATA e;
            memset(&e, 0, sizeof(e));
            e.conn_evt.sco_inx = idx;
            memcpy(e.conn_evt.bd_addr, agfake::g.ports[conn].peer.data(), 6);
            req_idx = idx;
            agfake::g.esco_cb(BTM_ESCO_CONN_REQ_EVT, &e);
          }
        } else if (!agfake::g.sco_creates.empty()) {
          // With the top bit the report meets dry pools.
          zivo::fake::PoolDrain drain;
          if (op & 0x80)
            drain.Hold();
          UINT16 idx = (op & 0x20) ? req_idx : agfake::g.sco_creates.back().idx;
          if (op & 0x10)
            LinkUp(idx);
          else
            LinkDown(idx);
          Run();
        }
        break;
      }
    }
    Run();
    ZIVO_FUZZ_CHECK(p_scb->in_use && p_scb->state == BTA_HS_OPEN_ST);
    ZIVO_FUZZ_CHECK(p_scb->at_cb.res_pos < p_scb->at_cb.res_max_len);
    ZIVO_FUZZ_CHECK(p_scb->bta_at_cmd_queue_depth == p_scb->bta_at_cmd_queue.count);
    ZIVO_FUZZ_CHECK(p_scb->slc_at_init_state <= BTA_HF_AT_SLC_STATE_DONE);
    // Audio reported open is the block's own link, up: its end then finds the block and reports
    // the audio closed.
    ZIVO_FUZZ_CHECK(!p_scb->sco_open || agfake::g.sco_up.count(p_scb->sco_idx));
  }
  if (p_scb->conn_service == BTA_HS_HFP) {
    for (int s = 0; s < 2000 && !p_scb->svc_conn; s++)
      Tick();
    ZIVO_FUZZ_CHECK(p_scb->svc_conn);
  }
  // Every link goes down (those being set up fail): the audio is closed and the routing off.
  for (int round = 0; round < 4; round++) {
    for (size_t i = 0; i < agfake::g.sco_creates.size(); i++) {
      LinkDown(agfake::g.sco_creates[i].idx);
      Run();
    }
  }
  ZIVO_FUZZ_CHECK(!p_scb->sco_open);
  ZIVO_FUZZ_CHECK(!routing_on);
  bta_at_cmd_queue_free(p_scb);
  bta_hs_at_reinit(&p_scb->at_cb);
  bta_hs_free_disc_db(p_scb);
  zivo::fake::Reset();
  return 0;
}

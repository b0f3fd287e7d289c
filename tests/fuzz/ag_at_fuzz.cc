// The audio gateway's AT dialogue and voice links: a hands-free unit or headset connected to a
// registered block, and a second hands-free unit on the other block, send bytes (each write a
// record of the input, so a command may span writes; a step switches the unit that writes and
// that the client's audio requests name), the client answers with results, time passes, the
// voice links come up or go down, a unit asks for a link itself, drops RFCOMM and connects
// again (also on the same port while the pools are dry, a second passing before the block hears
// it), and the gateway's searches of the units end in any order; link reports and time may
// meet dry pools. RFCOMM, SDP and the voice
// links are the unit test's link-level fakes. After every step the connections' state must stay
// consistent: the lines never hold more than their buffers, the voice link has at most one
// owner in use, a link being set up belongs to its owner, and audio is reported open only for
// the block whose unit's link is up. At the end every link goes down and time passes: the link
// machine must then be listening (or shut down) with no owner and the audio off, every connected
// unit must have its service-level connection, and an audio request of a connected block must be
// served.
#include <cstdint>
#include <cstring>
#include <vector>

#include "ag_fakes.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pool_drain.h"

namespace {

constexpr UINT8 kStackTask = 4;

// Audio opens only on the block whose unit's link is up.
void Cback(tBTA_AG_EVT event, tBTA_AG *p_data) {
  if (event != BTA_AG_AUDIO_OPEN_EVT || p_data == nullptr || p_data->hdr.status != BTA_AG_SUCCESS)
    return;
  tBTA_AG_SCB *p_scb = bta_ag_scb_by_idx(p_data->hdr.handle);
  ZIVO_FUZZ_CHECK(p_scb != nullptr && p_scb->sco_idx != BTA_AG_INVALID_SCO_IDX);
  ZIVO_FUZZ_CHECK(agfake::g.sco_up.count(p_scb->sco_idx) == 1);
  ZIVO_FUZZ_CHECK(agfake::g.sco_peer[p_scb->sco_idx] == agfake::ToAddr(p_scb->peer_addr));
}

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

const agfake::Addr kUnit[2] = {{0, 0x1B, 0xDC, 0, 0, 1}, {0, 0x1B, 0xDC, 0, 0, 2}};

// The unit connects to its block's server port of a service (0 headset, 1 hands-free).
void Connect(tBTA_AG_SCB *p_scb, int unit, int svc) {
  UINT16 port = p_scb->serv_handle[svc];
  if (p_scb->state != BTA_AG_INIT_ST || port == 0)
    return;
  agfake::g.ports[port].peer = kUnit[unit];
  agfake::g.ports[port].mgmt_cb(PORT_SUCCESS, port);
}

// A link being set up: originated, or a unit's request accepted. Only such a link comes up: a
// unit's link reaches the gateway as a request first.
bool SettingUp(UINT16 idx) {
  for (const agfake::ScoCreate &c : agfake::g.sco_creates)
    if (c.idx == idx && c.is_orig)
      return true;
  for (const auto &[i, status] : agfake::g.conn_rsps)
    if (i == idx && status == 0)
      return true;
  return false;
}

// The entry is a listening one the device manager still has, no request on it answered yet.
bool Listening(UINT16 idx) {
  if (agfake::g.sco_gone.count(idx) || agfake::g.sco_up.count(idx) || SettingUp(idx))
    return false;
  for (const agfake::ScoCreate &c : agfake::g.sco_creates)
    if (c.idx == idx)
      return !c.is_orig;
  return false;
}

// The device manager reports link idx up, or down (a link being set up: its failure).
void LinkUp(UINT16 idx) {
  if (agfake::g.sco_up.count(idx) || agfake::g.sco_gone.count(idx) || !SettingUp(idx) ||
      !agfake::g.sco_conn_cb)
    return;
  agfake::g.sco_up.insert(idx);
  agfake::g.sco_conn_cb(idx);
}
void LinkDown(UINT16 idx) {
  if (agfake::g.sco_gone.count(idx) || !agfake::g.sco_disc_cb ||
      (!agfake::g.sco_up.count(idx) && !SettingUp(idx)))
    return;
  agfake::g.sco_up.erase(idx);
  agfake::g.sco_gone.insert(idx);
  agfake::g.sco_disc_cb(idx);
}

// Every link up goes down and every link being set up fails, then time passes.
void Settle() {
  for (int round = 0; round < 8; round++) {
    for (size_t i = 0; i < agfake::g.sco_creates.size(); i++) {
      LinkDown(agfake::g.sco_creates[i].idx);
    }
    Run();
    for (int s = 0; s < 5; s++)
      Tick();
  }
}

// The audio state call-out's routing (one for all blocks): on after ON, off after OFF; a
// hand-over's OFF_TRANSFER keeps it.
bool RoutingOn() {
  bool on = false;
  for (const auto &[handle, state] : agfake::g.audio_states) {
    if (state == SCO_STATE_ON)
      on = true;
    else if (state == SCO_STATE_OFF)
      on = false;
  }
  return on;
}

void Check(tBTA_AG_SCB *const scbs[2]) {
  for (int i = 0; i < 2; i++) {
    tBTA_AG_SCB *p = scbs[i];
    ZIVO_FUZZ_CHECK(p->in_use && (p->state == BTA_AG_OPEN_ST || p->state == BTA_AG_INIT_ST));
    ZIVO_FUZZ_CHECK(p->at_cb.cmd_pos < p->at_cb.cmd_max_len || p->state == BTA_AG_INIT_ST);
    ZIVO_FUZZ_CHECK(strnlen(p->clip, sizeof(p->clip)) < sizeof(p->clip));
  }
  const tBTA_AG_SCO_CB &sco = bta_ag_cb.sco;
  ZIVO_FUZZ_CHECK(sco.p_curr_scb == nullptr || sco.p_curr_scb->in_use);
  ZIVO_FUZZ_CHECK(sco.state != BTA_AG_SCO_OPENING_ST ||
                  (sco.p_curr_scb != nullptr && sco.p_curr_scb->sco_idx != BTA_AG_INVALID_SCO_IDX));
  // An open link's audio is routed: no other block's end of a request switched it off.
  ZIVO_FUZZ_CHECK(sco.state != BTA_AG_SCO_OPEN_ST || RoutingOn());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(kStackTask);
  agfake::Reset();
  bta_sys_init();
  memset(&bta_ag_cb, 0, sizeof(bta_ag_cb));
  Input in(data, size);

  BTA_AgEnable(BTA_AG_PARSE, Cback);
  Run();
  tBTA_AG_FEAT features = in.Byte() | (UINT32(in.Byte()) << 8) | (UINT32(in.Byte() & 0x17) << 16);
  bool headset = in.Byte() & 1;
  const char *names[2] = {"hs", "hf"};
  BTA_AgRegister(BTA_HSP_SERVICE_MASK | BTA_HFP_SERVICE_MASK, 0, features, names, 3);
  Run();
  tBTA_AG_SCB *p_scb = &bta_ag_cb.scb[0];
  UINT16 port = p_scb->serv_handle[headset ? 0 : 1];
  agfake::g.ports[port].peer = {0, 0x1B, 0xDC, 0, 0, 1};
  agfake::g.ports[port].mgmt_cb(PORT_SUCCESS, port);
  Run();
  ZIVO_FUZZ_CHECK(p_scb->state == BTA_AG_OPEN_ST);
  /* The second unit, hands-free, on the other block. */
  BTA_AgRegister(BTA_HFP_SERVICE_MASK, 0, features, names, 3);
  Run();
  tBTA_AG_SCB *scbs[2] = {p_scb, &bta_ag_cb.scb[1]};
  UINT16 port_b = scbs[1]->serv_handle[1];
  agfake::g.ports[port_b].peer = {0, 0x1B, 0xDC, 0, 0, 2};
  agfake::g.ports[port_b].mgmt_cb(PORT_SUCCESS, port_b);
  Run();
  ZIVO_FUZZ_CHECK(scbs[1]->state == BTA_AG_OPEN_ST);
  int unit = 0;
  const int svc[2] = {headset ? 0 : 1, 1};

  while (!in.Empty()) {
    uint8_t op = in.Byte();
    if (op >= 0xF0) {
      tBTA_AG_SCB *p = scbs[unit];
      switch (op & 0x0F) {
        case 0:
          // The unit asks for a link on its block's listening entry.
          if (agfake::g.esco_cb != nullptr && Listening(p->sco_idx)) {
            tBTM_ESCO_EVT_DATA e;
            memset(&e, 0, sizeof(e));
            e.conn_evt.sco_inx = p->sco_idx;
            memcpy(e.conn_evt.bd_addr, kUnit[unit].data(), 6);
            agfake::g.esco_cb(BTM_ESCO_CONN_REQ_EVT, &e);
          }
          break;
        case 1:
          // The unit drops RFCOMM.
          if (p->conn_handle != 0)
            agfake::g.ports[p->conn_handle].mgmt_cb(PORT_CLOSED, p->conn_handle);
          break;
        case 2:
          Connect(p, unit, svc[unit]);
          break;
        case 3: {
          // The oldest search not yet ended ends: found, nothing, or failed.
          for (size_t i = 0; i < agfake::g.searches.size(); i++) {
            if (agfake::g.searches[i].ended)
              continue;
            uint8_t how = in.Byte();
            UINT16 status = (how & 3) == 0   ? SDP_SUCCESS
                            : (how & 3) == 1 ? SDP_DB_FULL
                            : (how & 3) == 2 ? SDP_NO_RECS_MATCH
                                             : SDP_CONN_FAILED;
            agfake::Answer(i, status,
                           {{UINT16((how & 4) ? 0x1108 : 0x111E), UINT8(how >> 4),
                             UINT16(0x0100 | (how >> 4)), UINT16(how << 2)}});
            break;
          }
          break;
        }
        case 4:
        case 5: {
          // The device manager reports a link of the input's choice (among those being set up
          // or up) up or down.
          std::vector<UINT16> links;
          for (const agfake::ScoCreate &c : agfake::g.sco_creates)
            if (!agfake::g.sco_gone.count(c.idx) &&
                (agfake::g.sco_up.count(c.idx) || SettingUp(c.idx)))
              links.push_back(c.idx);
          UINT8 pick = in.Byte();
          if (links.empty())
            break;
          // With the pick's top bit the report meets dry pools.
          zivo::fake::PoolDrain drain;
          if (pick & 0x80)
            drain.Hold();
          if ((op & 0x0F) == 4)
            LinkUp(links[(pick & 0x7F) % links.size()]);
          else
            LinkDown(links[(pick & 0x7F) % links.size()]);
          Run();
          break;
        }
        case 6: {
          // Time passes with the pools dry: the timers that run out meanwhile are heard later.
          zivo::fake::PoolDrain drain;
          drain.Hold();
          Tick();
          break;
        }
        case 7: {
          // The unit's link ends and the unit comes again on the same listening port while the
          // pools are dry, and a second passes before the block hears either: a time-out that
          // runs out meanwhile waits behind them and reaches no later connection.
          UINT16 conn = p->conn_handle;
          if (conn == 0 || p->role != BTA_AG_ACP)
            break;
          {
            zivo::fake::PoolDrain drain;
            drain.Hold();
            agfake::g.ports[conn].mgmt_cb(PORT_CLOSED, conn);
            agfake::g.ports[conn].mgmt_cb(PORT_SUCCESS, conn);
          }
          Tick();
          break;
        }
        default:
          Tick();
          break;
      }
      Run();
      Check(scbs);
      continue;
    }
    switch (op % 6) {
      case 0:
      case 1: {
        Bytes b = in.Record(1024);
        UINT16 conn = scbs[unit]->conn_handle;
        if (conn == 0)
          break;  // the unit is not connected
        agfake::g.ports[conn].to_read.append(b.begin(), b.end());
        agfake::g.ports[conn].event_cb(PORT_EV_RX_DATA, conn);
        break;
      }
      case 2: {
        tBTA_AG_RES_DATA d;
        memset(&d, 0, sizeof(d));
        tBTA_AG_RES res = in.Byte();
        d.ind.id = in.Byte();
        d.ind.value = in.Byte();
        d.ind.on_demand = in.Byte() & 1;
        d.num = UINT16(in.Byte() | in.Byte() << 8);
        d.audio_handle = in.Byte() & 3;
        d.errcode = in.Byte();
        d.ok_flag = in.Byte() % 3;
        d.state = in.Byte() & 1;
        Bytes s = in.Record(BTA_AG_AT_MAX_LEN);
        if (!s.empty())
          memcpy(d.str, s.data(), s.size());
        BTA_AgResult((op & 0x80) ? 0xFFFF : 1, res, &d);
        break;
      }
      case 3:
        Tick();
        break;
      case 4:
        if (op & 0x08)
          unit ^= 1;
        else if (op & 0x10)
          BTA_AgAudioOpen(UINT32(unit + 1));
        else if (op & 0x20)
          BTA_AgAudioClose(UINT32(unit + 1));
        else
          BTA_AgSetCodec(UINT32(unit + 1), op >> 6);
        break;
      default:
        // The device manager reports the last link up or down.
        if (!agfake::g.sco_creates.empty()) {
          const agfake::ScoCreate &c = agfake::g.sco_creates.back();
          if (op & 0x10)
            LinkUp(c.idx);
          else
            LinkDown(c.idx);
        }
        break;
    }
    Run();
    Check(scbs);
  }

  /* Nothing stays stalled: with every link gone and the timers run out the machine listens
   * (or is shut down) with no owner, and a connected block's audio request is served. Every
   * connected unit has its service-level connection by then (its handshake's time-out). */
  Settle();
  for (tBTA_AG_SCB *p : scbs)
    ZIVO_FUZZ_CHECK(p->state != BTA_AG_OPEN_ST || p->svc_conn);
  const tBTA_AG_SCO_CB &sco = bta_ag_cb.sco;
  ZIVO_FUZZ_CHECK(sco.state == BTA_AG_SCO_LISTEN_ST || sco.state == BTA_AG_SCO_SHUTDOWN_ST);
  ZIVO_FUZZ_CHECK(sco.p_curr_scb == nullptr && sco.p_xfer_scb == nullptr);
  // The audio state call-out was last told the audio is off (a hand-over keeps the transport's
  // routing on only until its own link or its end).
  ZIVO_FUZZ_CHECK(!RoutingOn());
  for (tBTA_AG_SCB *p : scbs) {
    if (p->state != BTA_AG_OPEN_ST || !p->svc_conn)
      continue;
    ZIVO_FUZZ_CHECK(sco.state == BTA_AG_SCO_LISTEN_ST);
    BTA_AgAudioOpen(bta_ag_scb_to_idx(p));
    Run();
    ZIVO_FUZZ_CHECK(sco.p_curr_scb == p);
    ZIVO_FUZZ_CHECK(sco.state == BTA_AG_SCO_CODEC_ST || sco.state == BTA_AG_SCO_OPENING_ST);
    break;
  }
  for (tBTA_AG_SCB *p : scbs) {
    bta_ag_at_reinit(&p->at_cb);
    bta_ag_free_disc_db(p);
  }
  zivo::fake::Reset();
  return 0;
}

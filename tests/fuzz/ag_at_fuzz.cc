// The audio gateway's AT dialogue: a hands-free unit or headset connected to a registered block,
// and a second hands-free unit on the other block, send bytes (each write a record of the input,
// so a command may span writes; a step switches the unit that writes and that the client's
// audio requests name), the client answers with results, time passes, and the voice link comes
// up or goes down. RFCOMM, SDP and the voice links are the unit test's link-level fakes. After
// every step the connections' state must stay consistent: the lines never hold more than their
// buffers, the blocks keep their connections, the voice link has at most one owner in use, and
// a link being set up belongs to its owner.
#include <cstdint>
#include <cstring>

#include "ag_fakes.h"
#include "fake_gki.h"
#include "fuzz_input.h"

namespace {

constexpr UINT8 kStackTask = 4;

void Cback(tBTA_AG_EVT, tBTA_AG *) {}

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

  while (!in.Empty()) {
    uint8_t op = in.Byte();
    switch (op % 6) {
      case 0:
      case 1: {
        Bytes b = in.Record(1024);
        UINT16 conn = scbs[unit]->conn_handle;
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
          BTA_AgAudioOpen(UINT16(unit + 1));
        else if (op & 0x20)
          BTA_AgAudioClose(UINT16(unit + 1));
        else
          BTA_AgSetCodec(UINT16(unit + 1), op >> 6);
        break;
      default:
        // The device manager reports the last link up or down.
        if (!agfake::g.sco_creates.empty()) {
          UINT16 idx = agfake::g.sco_creates.back().idx;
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
    Run();
    for (tBTA_AG_SCB *p : scbs) {
      ZIVO_FUZZ_CHECK(p->in_use && p->state == BTA_AG_OPEN_ST);
      ZIVO_FUZZ_CHECK(p->at_cb.cmd_pos < p->at_cb.cmd_max_len);
      ZIVO_FUZZ_CHECK(strnlen(p->clip, sizeof(p->clip)) < sizeof(p->clip));
    }
    const tBTA_AG_SCO_CB &sco = bta_ag_cb.sco;
    ZIVO_FUZZ_CHECK(sco.p_curr_scb == nullptr || sco.p_curr_scb->in_use);
    ZIVO_FUZZ_CHECK(
        sco.state != BTA_AG_SCO_OPENING_ST ||
        (sco.p_curr_scb != nullptr && sco.p_curr_scb->sco_idx != BTA_AG_INVALID_SCO_IDX));
  }
  for (tBTA_AG_SCB *p : scbs) {
    bta_ag_at_reinit(&p->at_cb);
    bta_ag_free_disc_db(p);
  }
  zivo::fake::Reset();
  return 0;
}

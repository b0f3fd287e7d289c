// The phonebook client module's handling of a remote phonebook server's listings: the server
// PBC module owned by client 0 (control_harness.cc), one server connected, and listing events
// as the phonebook client forwards them, their data and flags from the input: pieces of a
// vCard listing to be parsed into entries (or delivered raw), the server's final flag, now and
// then a failed listing, and a new listing request between them. Every GET event must hold
// only whole texts inside its area, two per entry; the last event of a final listing event
// must carry its final flag, and then the module's listing parser holds no property buffer.
// Then the open and closes forwarded and the posts the module makes on its own, the pools dry
// when the input says so (a forwarded event is kept and run all the same): the close,
// 500 ms on, of a cancelled open that came up anyway, and the owner's disable that waits for the
// last close; each must reach the phonebook client exactly once, at once or when a buffer is
// free again. So must the module's answer to a piece the phonebook client's write call-out
// forwarded, answered while the pools are dry when the input says so.
#include <cstdint>
#include <cstring>

#include "bta/pb/bta_pbc_api.h"
#include "bta/pb/bta_pbc_int.h"
#include "bta/sys/bta_sys.h"
#include "bta/sys/bta_sys_ci.h"
#include "bta/sys/bta_sys_int.h"
#include "control_harness.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pool_drain.h"
#include "server/pb/zivo_sv_pbc.h"
#include "server/sys/zivo_sv_modules.h"
#include "server/sys/zivo_sv_owner.h"
#include "server/sys/zivo_task.h"
#include "stack/btu/btu.h"
#include "udrv/uipc_msg.h"

namespace {

using zivo::fuzz::Bytes;

const BD_ADDR kServer = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x51};

void Request(UINT16 id, const Bytes &payload) {
  Bytes f = {UINT8(payload.size() + 2), UINT8((payload.size() + 2) >> 8), UINT8(id),
             UINT8(id >> 8)};
  f.insert(f.end(), payload.begin(), payload.end());
  zivo::fuzz::ControlSocketEvent(UIPC_EVT_RX_DATA, 0, f);
  zivo::fuzz::ControlRun();
}

void Forward(UINT16 event, const void *p_rec, UINT16 len) {
  zivo_sv_cback_forward(ZIVO_SV_MODULE_PBC, event, (void *)p_rec, len);
  zivo::fuzz::ControlRun();
}

/* A listing request of every entry: parsed (is_xml 0) or raw. */
void AskListing(bool raw) {
  Bytes p(800, 0);
  p[0] = ZIVO_PBC_GET_PARAM_LIST;
  p[1] = raw;
  memcpy(&p[2], kServer, BD_ADDR_LEN);
  p[8 + 255] = 3;
  p[8 + 768] = 3;
  p[8 + 770] = 0xFF;
  p[8 + 771] = 0xFF;
  Request(ZIVO_PBC_MSGID_GET_CMD, p);
}

/* One listing event of the phonebook client, forwarded as its callback does. */
void ListingEvent(const Bytes &data, BOOLEAN final, tBTA_PBC_STATUS status) {
  tZIVO_SV_PBC_LIST_FWD head;
  memset(&head, 0, sizeof(head));
  bdcpy(head.bd_addr, kServer);
  head.len = (UINT16)data.size();
  head.final = final;
  head.status = status;
  Bytes rec((const UINT8 *)&head, (const UINT8 *)&head + sizeof(head));
  rec.insert(rec.end(), data.begin(), data.end());
  Forward(BTA_PBC_LIST_EVT, rec.data(), (UINT16)rec.size());
}

UINT16 U16(const Bytes &b, size_t off) {
  return UINT16(b[off] | b[off + 1] << 8);
}

/* The GET events (listing kind) the owner got since the last call. */
std::vector<Bytes> ListEvents() {
  std::vector<Bytes> out;
  for (const zivo::fuzz::ControlSent &s : zivo::fuzz::ControlTakeSent()) {
    const Bytes &b = s.bytes;
    for (size_t at = 0; at + 4 <= b.size();) {
      size_t frame = size_t(U16(b, at)) + 2;
      if (at + frame > b.size())
        break;
      UINT16 id = U16(b, at + 2);
      if (id == (ZIVO_PBC_MSGID_GET_EVT | ZIVO_MSGID_EVENT) && frame == 4 + ZIVO_PBC_GET_EVT_LEN &&
          b[at + 4] == ZIVO_PBC_GET_PARAM_LIST)
        out.emplace_back(b.begin() + long(at + 4), b.begin() + long(at + frame));
      at += frame;
    }
  }
  return out;
}

/* The phonebook client's requests of this event the server module posted since the last call
 * (the application task's messages are held and dropped here). */
int Posted(UINT16 event) {
  int n = 0;
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, p_bta_sys_cfg->mbox)) {
    n += p->event == event;
    GKI_freebuf(p);
  }
  return n;
}

/* A phonebook client event forwarded and the server task run with the pools dry when `dry` (the
 * event is kept, not lost, and run all the same),
 * then `own` (what the task does on its own: a timer) runs, dry too; the kept posts are tried
 * on the task's next pass with the pools back. */
void DryRun(bool dry, UINT16 event, const tBTA_PBC *p_ev, void (*own)()) {
  zivo::fake::PoolDrain drain;
  if (dry)
    drain.Hold();
  if (p_ev != nullptr)
    zivo_sv_cback_forward(ZIVO_SV_MODULE_PBC, event, (void *)p_ev, sizeof(*p_ev));
  zivo::fuzz::ControlRun();
  ZIVO_FUZZ_CHECK(zivo_sv_forward_kept() == 0);
  if (own != nullptr)
    own();
  zivo_sv_owner_retry_ends();
  drain.Release();
  zivo_sv_owner_retry_ends();
  zivo::fuzz::ControlRun();
}

/* The phonebook client's answers handed to it by the stack task's settle run (kept for want of a
 * buffer), counted by event. */
int g_handed_writes = 0;
BOOLEAN CountHanded(BT_HDR *p_msg) {
  g_handed_writes += p_msg->event == BTA_PBC_CI_WRITE_EVT;
  return TRUE;
}
const tBTA_SYS_REG kCountReg = {CountHanded, nullptr};

/* A piece of a pull, as the phonebook client's write call-out forwards it, answered by the
 * module with the pools dry when `dry`: the phonebook client gets the answer once, posted, or
 * kept and handed on by the stack task's settle run. */
void WriteAnswered(bool dry) {
  Bytes rec(sizeof(tZIVO_SV_PBC_CO_WRITE) + 3, 'v');
  tZIVO_SV_PBC_CO_WRITE w;
  memset(&w, 0, sizeof(w));
  w.fd = 1;
  w.nbytes = 3;
  w.evt = BTA_PBC_CI_WRITE_EVT;
  bdcpy(w.bd_addr, kServer);
  memcpy(rec.data(), &w, sizeof(w));
  const tBTA_SYS_REG *p_was = bta_sys_cb.reg[BTA_ID_PBC];
  bta_sys_cb.reg[BTA_ID_PBC] = &kCountReg;
  /* The answer is for the block of the server it pulls from (one for a peer with no block is
   * dropped). */
  const tBTA_PBC_CCB ccb_was = bta_pbc_cb.ccb[0];
  bta_pbc_cb.ccb[0].in_use = TRUE;
  bdcpy(bta_pbc_cb.ccb[0].bd_addr, kServer);
  g_handed_writes = 0;
  {
    zivo::fake::PoolDrain drain;
    if (dry)
      drain.Hold();
    zivo_sv_co_forward(ZIVO_SV_MODULE_PBC, ZIVO_SV_PBC_CO_WRITE, rec.data(), (UINT16)rec.size());
    zivo::fuzz::ControlRun();
  }
  int posted = Posted(BTA_PBC_CI_WRITE_EVT);
  btu_process_pend();
  ZIVO_FUZZ_CHECK(posted + g_handed_writes == 1);
  ZIVO_FUZZ_CHECK(!bta_sys_ci_kept());
  bta_pbc_cb.ccb[0] = ccb_was;
  bta_sys_cb.reg[BTA_ID_PBC] = p_was;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  ControlStart();
  ControlSocketEvent(UIPC_EVT_OPEN, 0, {});
  ControlRun();
  Request(ZIVO_PBC_MSGID_ENABLE_CMD, Bytes(8, 0));
  tBTA_PBC ev;
  memset(&ev, 0, sizeof(ev));
  Forward(BTA_PBC_ENABLE_EVT, &ev, sizeof(ev));
  /* The open request's slot, as it leaves it (its data channel, a FIFO the listings do not
   * use, is not opened here). */
  tZIVO_SV_PBC_DEV_CB *p_dev = &zivo_sv_pbc_cb.ccb[0];
  p_dev->in_use = TRUE;
  bdcpy(p_dev->peer_bda, kServer);
  p_dev->state_bitfield = 1;
  memset(&ev, 0, sizeof(ev));
  bdcpy(ev.open.bd_addr, kServer);
  ev.open.service = 20;
  Forward(BTA_PBC_OPEN_EVT, &ev, sizeof(ev));
  ZIVO_FUZZ_CHECK(p_dev->in_use && p_dev->state_bitfield == 2);
  ControlTakeSent();

  Input in(data, size);
  bool raw = false;
  for (int n = 0; n < 64 && !in.Empty(); n++) {
    uint8_t how = in.Byte();
    if (n == 0 || (how & 0x80) != 0) {
      raw = (how & 0x40) != 0;
      AskListing(raw);
    }
    Bytes piece = in.Record(3000);
    BOOLEAN final = (how & 0x01) != 0;
    tBTA_PBC_STATUS status = (how & 0x0E) == 0x0E ? BTA_PBC_FAIL : BTA_PBC_OK;
    ListingEvent(piece, final, status);
    std::vector<Bytes> evs = ListEvents();
    ZIVO_FUZZ_CHECK(!evs.empty());
    for (size_t i = 0; i < evs.size(); i++) {
      const UINT8 *q = &evs[i][ZIVO_PBC_GE_PARAM];
      if (i + 1 < evs.size())
        ZIVO_FUZZ_CHECK(q[ZIVO_PBC_LE_FINAL] == 0);
      if (status != BTA_PBC_OK || raw)
        continue;
      /* parsed: the area holds two whole texts per entry, nothing past what it says */
      UINT16 room = U16(evs[i], ZIVO_PBC_GE_PARAM + ZIVO_PBC_LE_LEN);
      ZIVO_FUZZ_CHECK(room <= ZIVO_PBC_LIST_DATA_LEN);
      size_t used = ZIVO_PBC_LIST_DATA_LEN - room, texts = 0;
      for (size_t at = 0; at < used; texts++) {
        const UINT8 *z = (const UINT8 *)memchr(q + at, 0, used - at);
        ZIVO_FUZZ_CHECK(z != nullptr);
        at = size_t(z - q) + 1;
      }
      ZIVO_FUZZ_CHECK(texts == 2u * U16(evs[i], ZIVO_PBC_GE_PARAM + ZIVO_PBC_LE_NUM_ENTRY));
    }
    if (final || status != BTA_PBC_OK) {
      ZIVO_FUZZ_CHECK(evs.back()[ZIVO_PBC_GE_PARAM + ZIVO_PBC_LE_FINAL] == 1);
      ZIVO_FUZZ_CHECK(p_dev->xml_parser.p_xml_parser.xml_user_data.p_prop == nullptr);
    }
  }

  uint8_t dry = size > 0 ? data[size - 1] : 0; /* which of the posts below meet dry pools */
  ControlHoldAppTask(true);
  Posted(0);
  /* A second server's open, cancelled, comes up: closed when the 500 ms are up. */
  const BD_ADDR kOther = {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x52};
  tZIVO_SV_PBC_DEV_CB *p_other = &zivo_sv_pbc_cb.ccb[1];
  p_other->in_use = TRUE;
  bdcpy(p_other->peer_bda, kOther);
  p_other->state_bitfield = ZIVO_SV_PBC_ST_CANCEL;
  memset(&ev, 0, sizeof(ev));
  bdcpy(ev.open.bd_addr, kOther);
  ev.open.service = 20;
  DryRun((dry & 1) != 0, BTA_PBC_OPEN_EVT, &ev, zivo_sv_pbc_cancel_timeout);
  ZIVO_FUZZ_CHECK(Posted(BTA_PBC_API_CLOSE_EVT) == 1);
  memset(&ev, 0, sizeof(ev));
  bdcpy(ev.close.bd_addr, kOther);
  DryRun((dry & 2) != 0, BTA_PBC_CLOSE_EVT, &ev, nullptr);
  WriteAnswered((dry & 8) != 0);
  /* The owner disables: the first server's link is closed, and the disable follows its end. */
  Request(ZIVO_PBC_MSGID_DISABLE_CMD, {});
  ZIVO_FUZZ_CHECK(Posted(BTA_PBC_API_CLOSE_EVT) == 1);
  memset(&ev, 0, sizeof(ev));
  bdcpy(ev.close.bd_addr, kServer);
  DryRun((dry & 4) != 0, BTA_PBC_CLOSE_EVT, &ev, nullptr);
  ZIVO_FUZZ_CHECK(Posted(BTA_PBC_API_DISABLE_EVT) == 1);
  ZIVO_FUZZ_CHECK(!zivo_sv_owner_ends_owed());
  ControlHoldAppTask(false);
  ControlStop();
  zivo::fake::Reset();
  return 0;
}

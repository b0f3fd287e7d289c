// BNEP from peers: the device takes the roles the first input byte gives (PANU, GN, NAP), up to
// three peers open channels, and each further step is a packet from one of them, a change of
// L2CAP congestion (whose flow words toward the client may find no room on their way: the client
// must end with each live link's flow), a frame the device sends (itself, or as the client writes
// it on the PAN data socket), time passing, or a control step: the client sets filters, the
// security checks are held or let run, a held check's result comes late (about its own peer or
// another), the client's flow words come while the pools are dry (the service must end with the
// last one), or the device changes the roles of a connection itself. A peer's link may also end
// while the pools are dry, its close kept, and the next peer take the freed channel block (and so
// the same PAN handle) before the stack task hands that close on, the client setting filters on the
// link it still knows meanwhile, or writing a frame for it after both were handed on (neither may
// reach the next peer: the client names the link it was told of). L2CAP's channel calls and the
// security check are the PAN unit test's link-level fakes; the PAN service runs on top. The
// client's records go through the server's stream decoder as the data socket's reads cut them (a
// record may span reads and socket steps), lose their request header and reach the PAN service in
// buffers of the decoder's making, with the addresses the step chooses (this device, the peer,
// another device, broadcast). After every step the layers must agree: BNEP's queues stay bounded,
// every PAN connection names a BNEP block in use, every open connection of the PAN service a PAN
// connection, every PAN connection that came up an open block of the PAN service, and a client's
// frame that BNEP sent ends with its payload.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "bta/pan/bta_pan_api.h"
#include "bta/pan/bta_pan_ci.h"
#include "bta/pan/bta_pan_int.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pan_fakes.h"
#include "pool_drain.h"
#include "server/pan/zivo_pan_util.h"
#include "server/pan/zivo_sv_pan.h"
#include "stack/bnep/bnep_int.h"
#include "stack/btu/btu.h"
#include "stack/btu/btu_int.h"
#include "stack/pan/pan_int.h"
#include "stack/sdp/sdp_int.h"

namespace {

using zivo::fuzz::Bytes;

const BD_ADDR kUs = {0xC0, 0xFF, 0xEE, 0x00, 0x00, 0x01};
const BD_ADDR kOther = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kBcast = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

/* The client's side of the data socket: bytes written and not yet read, and the read buffers
 * the decoder has not used up. */
struct Socket {
  Bytes unread;
  BUFFER_Q q;
};

/* One of the four addresses a client's frame names: this device, the channel's peer, another
 * device, or broadcast. */
void PickAddr(uint8_t sel, uint16_t cid, BD_ADDR out) {
  switch (sel & 0x03) {
    case 0:
      memcpy(out, kUs, BD_ADDR_LEN);
      break;
    case 1: {
      const uint8_t peer[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, uint8_t(cid - 0x40)};
      memcpy(out, peer, BD_ADDR_LEN);
      break;
    }
    case 2:
      memcpy(out, kOther, BD_ADDR_LEN);
      break;
    default:
      memcpy(out, kBcast, BD_ADDR_LEN);
      break;
  }
}

/* The link handle the client's requests name for the open link on a PAN handle, as the server
 * module keeps it from the link's opening; with no such link, the bare PAN handle (which names
 * no link). */
uint32_t LinkOf(uint16_t pan_handle) {
  for (auto &scb : bta_pan_cb.scb)
    if (scb.in_use && scb.end_seq == 0 && scb.handle == pan_handle && scb.state == BTA_PAN_OPEN_ST)
      return scb.link;
  return pan_handle;
}

/* True when no peer has set filters, so that every frame BNEP sends is whole. */
bool NoPeerFilters() {
  for (auto &b : bnep_cb.bcb)
    if (b.con_state != BNEP_STATE_IDLE && (b.rcvd_num_filters || b.rcvd_mcast_filters))
      return false;
  return true;
}

/* The client writes one record {evt 0, 18 + n} for the channel's connection with the addresses
 * the selector byte picks (bits 0-1 source, 2-3 destination, 4 extension headers); the daemon
 * then reads the socket up to three times (bits 6-7; sizes from the input), so that records
 * pile up unread or are cut anywhere, and hands every whole record on as the server's receive
 * queue does. */
void SocketStep(zivo::fuzz::Input &in, Socket &sock, uint16_t cid) {
  uint8_t sel = in.Byte();
  Bytes payload = in.Record(1700);
  tBNEP_CONN *p_bcb = bnepu_find_bcb_by_cid(cid);
  uint16_t handle = p_bcb != nullptr ? p_bcb->handle : uint16_t(cid - 0x40);
  BD_ADDR src, dst;
  PickAddr(sel, cid, src);
  PickAddr(uint8_t(sel >> 2), cid, dst);
  uint16_t len = uint16_t(ZIVO_PAN_UIPC_DATA_REQ_SIZE + payload.size());
  Bytes rec = {ZIVO_PAN_UIPC_DATA_CMD, 0, uint8_t(len), uint8_t(len >> 8), uint8_t(handle),
               uint8_t(handle >> 8)};
  rec.insert(rec.end(), src, src + BD_ADDR_LEN);
  rec.insert(rec.end(), dst, dst + BD_ADDR_LEN);
  rec.insert(rec.end(), {0x00, 0x08, uint8_t((sel >> 4) & 1), 0}); /* IPv4 */
  rec.insert(rec.end(), payload.begin(), payload.end());
  sock.unread.insert(sock.unread.end(), rec.begin(), rec.end());

  for (int reads = sel >> 6; reads > 0 && !sock.unread.empty(); reads--) {
    size_t n = std::min<size_t>({sock.unread.size(), 1 + size_t(in.Byte()) * 7, 1546});
    BT_HDR *p = (BT_HDR *)GKI_getbuf(uint16_t(sizeof(BT_HDR) + 1546));
    if (p == nullptr)
      return;
    p->offset = 0;
    p->len = uint16_t(n);
    p->event = 0;
    p->layer_specific = 0;
    memcpy(p + 1, sock.unread.data(), n);
    sock.unread.erase(sock.unread.begin(), sock.unread.begin() + long(n));
    GKI_enqueue(&sock.q, p);
  }
  BOOLEAN too_long = FALSE;
  while (BT_HDR *m = zivo_pan_util_uipc_get_msg(&sock.q, ZIVO_PAN_UIPC_MAX_REQ_LEN, &too_long)) {
    UINT8 hdr[ZIVO_PAN_UIPC_DATA_REQ_SIZE];
    if (m->event != ZIVO_PAN_UIPC_DATA_CMD || !zivo_pan_util_get_header(m, hdr, sizeof(hdr))) {
      GKI_freebuf(m);
      continue;
    }
    Bytes sent_payload((UINT8 *)(m + 1) + m->offset, (UINT8 *)(m + 1) + m->offset + m->len);
    panfake::S().writes.clear();
    bta_pan_ci_rx_writebuf(LinkOf(uint16_t(hdr[0] | hdr[1] << 8)), hdr + 8, hdr + 2,
                           uint16_t(hdr[14] | hdr[15] << 8), m, hdr[16] != 0);
    panfake::Run();
    if (!hdr[16] && NoPeerFilters()) {
      for (auto &w : panfake::S().writes) {
        ZIVO_FUZZ_CHECK(w.data.size() >= sent_payload.size());
        ZIVO_FUZZ_CHECK(std::equal(sent_payload.begin(), sent_payload.end(),
                                   w.data.end() - long(sent_payload.size())));
      }
    }
  }
  if (too_long) {
    /* The daemon lets such a client go: its stream starts afresh. */
    while (!GKI_IS_QUEUE_EMPTY(&sock.q))
      GKI_freebuf(GKI_dequeue(&sock.q));
    sock.unread.clear();
  }
}

void Cback(tBTA_PAN_EVT, tBTA_PAN *) {}

using panfake::Reg;
using panfake::Run;

void Open(uint8_t n) {
  const uint8_t a[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x00, n};
  panfake::PeerOpens(a, uint16_t(0x40 + n));
}

void Check() {
  for (auto &b : bnep_cb.bcb)
    ZIVO_FUZZ_CHECK(b.xmit_q.count <= BNEP_MAX_XMITQ_DEPTH);
  for (auto &c : pan_cb.pcb) {
    if (c.con_state != PAN_STATE_IDLE) {
      ZIVO_FUZZ_CHECK(c.handle >= 1 && c.handle <= BNEP_MAX_CONNECTIONS);
      ZIVO_FUZZ_CHECK(bnep_cb.bcb[c.handle - 1].con_state != BNEP_STATE_IDLE);
    }
  }
  for (auto &scb : bta_pan_cb.scb) {
    if (!scb.in_use || scb.state != BTA_PAN_OPEN_ST)
      continue;
    bool named = false;
    for (auto &c : pan_cb.pcb)
      named |= c.con_state != PAN_STATE_IDLE && c.handle == scb.handle;
    ZIVO_FUZZ_CHECK(named);
  }
  /* Nothing waits to be handed on here: each PAN connection that came up reached the service. */
  for (auto &c : pan_cb.pcb) {
    if (c.con_state != PAN_STATE_CONNECTED)
      continue;
    bool open = false;
    for (auto &scb : bta_pan_cb.scb)
      open |=
          scb.in_use && scb.end_seq == 0 && scb.handle == c.handle && scb.state == BTA_PAN_OPEN_ST;
    ZIVO_FUZZ_CHECK(open);
  }
}

/* The client ends with each live link's flow toward the peer: the last word it got for the
 * link is the link's flow, and none is still owed. */
void CheckFlow() {
  for (auto &scb : bta_pan_cb.scb) {
    if (!scb.in_use || scb.end_seq != 0)
      continue;
    ZIVO_FUZZ_CHECK(!scb.rx_flow_owed);
    const auto &words = panfake::S().rx_flow;
    for (auto it = words.rbegin(); it != words.rend(); ++it) {
      if (it->first == scb.link) {
        ZIVO_FUZZ_CHECK(it->second == (scb.pan_flow_enable != 0));
        break;
      }
    }
  }
}

/* Security checks the PAN fakes held, kept here once the fakes forget them (each new one
 * replaces the last there): a control step hands one in, late or not. */
struct HeldCheck {
  tBTM_SEC_CALLBACK *cb;
  void *ref;
  BD_ADDR bda;
};
std::vector<HeldCheck> g_held;

void KeepHeld() {
  if (panfake::S().sec_cb == nullptr)
    return;
  HeldCheck h{panfake::S().sec_cb, panfake::S().sec_ref, {}};
  memcpy(h.bda, panfake::S().sec_bda, BD_ADDR_LEN);
  g_held.push_back(h);
  panfake::S().sec_cb = nullptr;
}

/* A control step on the connection of channel `cid` (selector byte: bits 0-2 the step). */
void ControlStep(zivo::fuzz::Input &in, uint16_t cid) {
  uint8_t sel = in.Byte();
  tBNEP_CONN *p_bcb = bnepu_find_bcb_by_cid(cid);
  uint16_t handle = p_bcb != nullptr ? p_bcb->handle : uint16_t(cid - 0x40);
  switch (sel & 0x07) {
    case 0: { /* the client's protocol filters, up to 11 ranges */
      UINT16 start[11], end[11];
      uint16_t n = uint16_t((sel >> 3) % 12);
      for (uint16_t i = 0; i < n; i++) {
        start[i] = uint16_t(in.Byte() << 8 | in.Byte());
        end[i] = uint16_t(in.Byte() << 8 | in.Byte());
      }
      bta_pan_ci_set_pfilters(LinkOf(handle), n, start, end);
      break;
    }
    case 1: { /* the client's multicast filters */
      UINT8 start[11 * BD_ADDR_LEN], end[11 * BD_ADDR_LEN];
      uint16_t n = uint16_t((sel >> 3) % 12);
      for (uint16_t i = 0; i < n * BD_ADDR_LEN; i++) {
        start[i] = in.Byte();
        end[i] = in.Byte();
      }
      bta_pan_ci_set_mfilters(LinkOf(handle), n, start, end);
      break;
    }
    case 2:
      panfake::S().hold_security = (sel & 0x08) != 0;
      break;
    case 3: { /* a held check's result, about its own peer or (bit 6) another */
      if (g_held.empty())
        break;
      HeldCheck h = g_held[(sel >> 3) % g_held.size()];
      BD_ADDR bda;
      memcpy(bda, (sel & 0x40) ? kOther : h.bda, BD_ADDR_LEN);
      h.cb(bda, 0, h.ref, (sel & 0x80) ? BTM_FAILED_ON_SECURITY : BTM_SUCCESS);
      break;
    }
    case 4: { /* the client's flow words (bits 3-4: how many, 1-3; bits 5-7 each word) while the
               * pools are dry: once they are back the service takes the link's frames as the
               * last word says */
      tBTA_PAN_SCB *p_scb = bta_pan_scb_by_link(LinkOf(handle));
      if (p_scb == nullptr || p_scb->state != BTA_PAN_OPEN_ST)
        break;
      int n = 1 + ((sel >> 3) & 3) % 3;
      bool last = true;
      {
        zivo::fake::PoolDrain drain;
        drain.Hold();
        for (int i = 0; i < n; i++) {
          last = (sel >> (5 + i)) & 1;
          bta_pan_ci_tx_flow(LinkOf(handle), last);
        }
      }
      Run();
      if (p_scb->in_use && p_scb->link == LinkOf(handle)) {
        ZIVO_FUZZ_CHECK(p_scb->flow_owed == BTA_PAN_FLOW_OWED_NONE);
        ZIVO_FUZZ_CHECK(p_scb->app_flow_enable == last);
      }
      break;
    }
    default: { /* the device changes the connection's roles */
      if (p_bcb == nullptr)
        break;
      static const UINT8 roles[4][2] = {{PAN_ROLE_GN_SERVER, PAN_ROLE_CLIENT},
                                        {PAN_ROLE_NAP_SERVER, PAN_ROLE_CLIENT},
                                        {PAN_ROLE_CLIENT, PAN_ROLE_NAP_SERVER},
                                        {PAN_ROLE_CLIENT, PAN_ROLE_GN_SERVER}};
      const UINT8 *r = roles[(sel >> 3) & 3];
      UINT16 h = 0;
      PAN_Connect(p_bcb->rem_bda, r[0], r[1], &h);
      break;
    }
  }
  KeepHeld();
  Run();
  KeepHeld();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  using namespace zivo::fuzz;
  panfake::StackUp(Cback, false);
  g_held.clear();

  Input in(data, size);
  tBTA_PAN_ROLE role = tBTA_PAN_ROLE(in.Byte() & 0x07);
  tBTA_PAN_ROLE_INFO info[3] = {{"", 1, 0}, {"", 2, 0}, {"", 3, 0}};
  BTA_PanSetRole(role, &info[0], &info[1], &info[2]);
  Run();
  for (uint8_t n = 1; n <= 3; n++)
    Open(n);
  Socket sock;
  GKI_init_q(&sock.q);

  while (!in.Empty()) {
    uint8_t op = in.Byte();
    uint16_t cid = uint16_t(0x41 + (op >> 6) % 3);
    switch (op & 0x07) {
      case 2:
        ControlStep(in, cid);
        break;
      case 0:
      case 1: {
        Bytes pkt = in.Record(1800);
        if (bnepu_find_bcb_by_cid(cid) != nullptr || (op & 0x08))
          panfake::PeerSends(cid, pkt.data(), pkt.size());
        break;
      }
      case 3:
        /* Bits 4-5: how many flow words toward the client find no room on their way (the
         * service gives the link's flow again from its settle run until one gets through). */
        panfake::S().rx_flow_lose = (op >> 4) & 0x03;
        if (bnepu_find_bcb_by_cid(cid) != nullptr)
          Reg()->pL2CA_CongestionStatus_Cb(cid, (op & 0x08) != 0);
        for (int i = 0; i < 4; i++)
          Run();
        panfake::S().rx_flow_lose = 0;
        Run();
        CheckFlow();
        break;
      case 4: {
        if (op & 0x20) {
          SocketStep(in, sock, cid);
          break;
        }
        Bytes frame = in.Record(1700);
        BD_ADDR dst = {uint8_t(op & 0x10 ? 0x01 : 0x00), 0x1B, 0xDC, 0x0F, 0x00,
                       uint8_t(1 + (op >> 6) % 3)};
        for (auto &c : pan_cb.pcb)
          if (c.con_state == PAN_STATE_CONNECTED)
            PAN_Write(c.handle, dst, (UINT8 *)kUs, 0x0800, frame.data(), uint16_t(frame.size()),
                      (op & 0x08) != 0);
        Run();
        break;
      }
      case 5:
        for (int i = 0; i < 1 + (op >> 3); i++)
          panfake::Second();
        break;
      case 6:
        if (bnepu_find_bcb_by_cid(cid) == nullptr)
          Open(uint8_t(cid - 0x40));
        break;
      default:
        if (bnepu_find_bcb_by_cid(cid) == nullptr) {
          Run();
          break;
        }
        if (op & 0x08) {
          /* The link ends with the pools dry (its close kept); the next peer opens a channel
           * and asks for a setup before the stack task runs again. The client, not yet told of
           * the end, may set filters on the link it knows (bit 4), or write a frame for it once
           * the service handed on both the end and the next link's opening (bit 5): neither
           * must reach the next peer. */
          uint16_t old_handle = bnepu_find_bcb_by_cid(cid)->handle;
          uint32_t old_link = LinkOf(old_handle);
          bool known = old_link != old_handle; /* the client was told of the link */
          {
            zivo::fake::PoolDrain drain;
            drain.Hold();
            Reg()->pL2CA_DisconnectInd_Cb(cid, FALSE);
          }
          const uint8_t a[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x01, uint8_t(cid - 0x40)};
          panfake::PeerOpens(a, cid, false);
          Bytes setup = in.Record(32);
          panfake::PeerSends(cid, setup.data(), setup.size(), false);
          if ((op & 0x10) && known) {
            UINT16 start[1] = {0x0800}, end[1] = {0x0806};
            UINT8 mstart[BD_ADDR_LEN] = {0x01}, mend[BD_ADDR_LEN] = {0x01, 0xFF};
            bta_pan_ci_set_pfilters(old_link, 1, start, end);
            bta_pan_ci_set_mfilters(old_link, 1, mstart, mend);
            size_t before = panfake::S().writes.size();
            Run();
            for (size_t i = before; i < panfake::S().writes.size(); i++) {
              const panfake::Write &w = panfake::S().writes[i];
              ZIVO_FUZZ_CHECK(!(w.cid == cid && w.data.size() >= 2 && (w.data[0] & 0x7F) == 0x01 &&
                                (w.data[1] == 0x03 || w.data[1] == 0x05)));
            }
          }
          Run();
          if ((op & 0x20) && known) {
            const uint8_t peer[6] = {0x00, 0x1B, 0xDC, 0x0F, 0x01, uint8_t(cid - 0x40)};
            UINT8 payload[4] = {0xDE, 0xAD, 0xBE, 0xEF};
            panfake::S().writes.clear();
            bta_pan_ci_rx_write(old_link, (UINT8 *)peer, (UINT8 *)kUs, 0x0800, payload,
                                sizeof(payload), FALSE);
            Run();
            for (const panfake::Write &w : panfake::S().writes)
              ZIVO_FUZZ_CHECK(w.cid != cid);
          }
        } else {
          Reg()->pL2CA_DisconnectInd_Cb(cid, FALSE);
        }
        Run();
        break;
    }
    KeepHeld();
    panfake::S().writes.clear();
    panfake::S().tx.clear();
    Check();
  }
  g_held.clear();

  while (!GKI_IS_QUEUE_EMPTY(&sock.q))
    GKI_freebuf(GKI_dequeue(&sock.q));
  panfake::StackDown();
  zivo::fake::Reset();
  return 0;
}

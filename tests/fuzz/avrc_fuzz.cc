// AVCTP and AVRCP from the peer's side: one connection as target and controller, its control
// channel opened by the peer and its browsing channel by us. Each step of the input is a
// packet on the control or the browsing channel (AVCTP header included, so fragments and
// labels come from the input), a message of ours (a queued metadata, pass-through or browsing
// command with a label from the input, so that the peer's answers find it outstanding; a
// UNIT INFO, SUBUNIT INFO or vendor command outside the queue; a metadata response, which
// waits in segments for the peer's continuation requests when it is long; a pass-through or
// vendor answer of any response type, made while the pools are held dry or not, messages sent
// while they are held, and the settle run that sends the answers kept), the command
// timer firing, or the peers changing: the control channel drops (its browsing channel may stay
// open), the other of two phones connects its control channel to the same acceptor (with a
// small MTU or not), or the
// phone opens a browsing channel; a packet may also arrive on the browsing channel before the
// last. Every message AVRCP hands up goes through the command and response parsers. After each
// step a link's browsing record is of the link's own peer. L2CAP and the timers are the AVCTP
// tests' fakes.
#include <cstring>

#include "avct_fakes.h"
#include "fake_gki.h"
#include "pool_drain.h"
#include "fuzz_input.h"
#include "stack/avrc/avrc_api.h"
#include "stack/avrc/avrc_int.h"
#include "stack/btu/btu.h"

namespace {

const BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const BD_ADDR kPeer2 = {0x00, 0x11, 0x22, 0x33, 0x44, 0x66};
constexpr uint16_t kCtl = 0x50;

// A browsing record that is beside a link belongs to the link's peer.
void CheckLinks() {
  for (int i = 0; i < AVCT_NUM_LINKS; i++) {
    if (avct_cb.lcb[i].allocated && avct_cb.bcb[i].allocated)
      ZIVO_FUZZ_CHECK(memcmp(avct_cb.lcb[i].peer_addr, avct_cb.bcb[i].peer_addr, BD_ADDR_LEN) == 0);
  }
}

void CtrlCb(UINT8, UINT8, UINT16, BD_ADDR) {}

void MsgCb(UINT8, UINT8, UINT8, tAVRC_MSG *p_msg) {
  UINT8 buf[256];
  if (p_msg->hdr.ctype <= AVRC_CMD_NOTIF || p_msg->hdr.ctype == 4) {
    tAVRC_COMMAND cmd;
    memset(&cmd, 0, sizeof(cmd));
    AVRC_ParsCommand(p_msg, &cmd, buf, sizeof(buf));
  } else {
    tAVRC_RESPONSE rsp;
    memset(&rsp, 0, sizeof(rsp));
    AVRC_ParsResponse(p_msg, &rsp, buf, sizeof(buf));
  }
}

void Cleanup() {
  for (int i = 0; i < AVRC_NUM_CONN; i++) {
    while (void *p = GKI_dequeue(&avrc_cb.ccb_int[i].cmd_q))
      GKI_freebuf(p);
    for (BT_HDR *p : {avrc_cb.fcb[i].p_fmsg, avrc_cb.rcb[i].p_rmsg})
      if (p != nullptr)
        GKI_freebuf(p);
    avrc_cb.fcb[i].p_fmsg = avrc_cb.rcb[i].p_rmsg = nullptr;
  }
  for (auto &lcb : avct_cb.lcb) {
    if (lcb.p_rx_msg != nullptr)
      GKI_freebuf(lcb.p_rx_msg);
    lcb.p_rx_msg = nullptr;
  }
  for (auto &bcb : avct_cb.bcb) {
    if (bcb.p_tx_msg != nullptr)
      GKI_freebuf(bcb.p_tx_msg);
    bcb.p_tx_msg = nullptr;
  }
}

// A metadata PDU or a browsing message in a buffer as the builders leave it (opcode in
// `event`): [PDU id][parameters] becomes the PDU with its header.
BT_HDR *Msg(UINT8 opcode, const zivo::fuzz::Bytes &r) {
  UINT8 pdu = r.empty() ? 0x20 : r[0];
  size_t n = r.empty() ? 0 : r.size() - 1;
  BT_HDR *p = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + 23 + 4 + n));
  if (p == nullptr)
    return nullptr;
  UINT8 *d = (UINT8 *)(p + 1) + 23;
  p->offset = 23;
  p->event = opcode;
  p->layer_specific = 0;
  *d++ = pdu;
  if (opcode == AVRC_OP_VENDOR)
    *d++ = 0;
  *d++ = (UINT8)(n >> 8);
  *d++ = (UINT8)n;
  if (n != 0)
    memcpy(d, r.data() + 1, n);
  p->len = (UINT16)(d + n - ((UINT8 *)(p + 1) + 23));
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  fav::Reset();
  zivo::fuzz::Input in(data, size);
  UINT16 mtu = UINT16(48 + in.Byte() * 4);
  AVCT_Register(672, mtu, 0);
  AVRC_Init();
  tAVRC_CONN_CB cb{CtrlCb, MsgCb, 0x001958, AVRC_CONN_ACP, AVRC_CT_TARGET | AVRC_CT_CONTROL};
  UINT8 h = 0;
  AVRC_Open(&h, &cb, (UINT8 *)kPeer);
  fav::Appl(AVCT_PSM).pL2CA_ConnectInd_Cb((UINT8 *)kPeer, kCtl, AVCT_PSM, 1);
  fav::Configure(AVCT_PSM, kCtl, 0);
  UINT16 br = 0, old_br = 0;
  if (AVRC_OpenBrowse(h, AVCT_INT) == AVRC_SUCCESS && !fav::g.connect_reqs.empty()) {
    br = fav::g.connect_reqs.back().second;
    fav::Appl(AVCT_BR_PSM).pL2CA_ConnectCfm_Cb(br, L2CAP_CONN_OK);
    fav::Configure(AVCT_BR_PSM, br, mtu);
  }
  UINT16 ctl = kCtl, next_lcid = 0x60;
  const UINT8 *p_peer = kPeer;
  while (!in.Empty()) {
    UINT8 step = in.Byte();
    switch (step % 5) {
      case 0:
      case 1:
        fav::Rx(AVCT_PSM, ctl, in.Record(1024), step & 0x40 ? 64 : 0);
        break;
      case 2: {
        UINT16 lcid = (step & 0x20) ? old_br : br;
        if (lcid != 0)
          fav::Rx(AVCT_BR_PSM, lcid, in.Record(1024), step & 0x40 ? 64 : 0);
        break;
      }
      case 3: {
        /* A message of ours with our label; the byte's high half picks the command type. */
        UINT8 b = in.Byte();
        UINT8 label = b & 0x0F;
        UINT8 ctype = (b >> 4) & 7;
        if (step & 0x08) {
          tAVRC_MSG_PASS pass = {};
          pass.hdr.ctype = AVRC_CMD_CTRL;
          pass.op_id = in.Byte() & 0x7F;
          AVRC_PassCmd(h, label, &pass);
          break;
        }
        switch ((step >> 4) & 7) {
          case 1:
            if (BT_HDR *p = Msg(AVRC_OP_VENDOR, in.Record(512))) {
              /* Sent while the pools are held dry: AVCTP finds no buffer for its packets when
               * the peer's MTU makes it cut the message. */
              zivo::fake::PoolDrain drain;
              if (step & 0x80)
                drain.Hold();
              AVRC_MsgReq(h, label, ctype, p);
            }
            break;
          case 2:
            if (BT_HDR *p = Msg(AVRC_OP_BROWSE, in.Record(512)))
              AVRC_MsgReq(h, label, ctype, p);
            break;
          case 3:
            /* A response: longer than 512 bytes it is segmented. */
            if (BT_HDR *p = Msg(AVRC_OP_VENDOR, in.Record(2048))) {
              zivo::fake::PoolDrain drain;
              if (step & 0x80)
                drain.Hold();
              AVRC_MsgReq(h, label, (UINT8)(AVRC_RSP_IMPL_STBL | (ctype & 3)), p);
            }
            break;
          case 4:
            AVRC_UnitCmd(h, label);
            break;
          case 5:
            AVRC_SubCmd(h, label, ctype);
            break;
          case 6: {
            /* An answer of ours with the label, made while no buffer is free (AVRCP keeps it
             * until the settle run finds one) or not; its response type from the input when the
             * step says so (a notification's INTERIM and CHANGED). */
            UINT8 rsp = (UINT8)(AVRC_RSP_NOT_IMPL + (ctype >> 2));
            if (step & 0x80)
              rsp = (UINT8)(in.Byte() & 0x0F);
            zivo::fuzz::Bytes v = in.Record(600);
            zivo::fake::PoolDrain drain;
            if (ctype & 1)
              drain.Hold();
            if (ctype & 2) {
              tAVRC_MSG_PASS pass = {};
              pass.hdr.ctype = rsp;
              pass.op_id = v.empty() ? AVRC_ID_VENDOR : v[0] & 0x7F;
              pass.p_pass_data = v.size() > 1 ? v.data() + 1 : nullptr;
              pass.pass_len = UINT8(v.size() > 256 ? 255 : v.size() > 1 ? v.size() - 1 : 0);
              AVRC_PassRsp(h, label, &pass);
            } else {
              tAVRC_MSG_VENDOR vendor = {};
              vendor.hdr.ctype = rsp;
              vendor.company_id = 0x001958;
              vendor.p_vendor_data = v.empty() ? nullptr : v.data();
              vendor.vendor_len = UINT16(v.size());
              AVRC_VendorRsp(h, label, &vendor);
            }
            break;
          }
          case 7:
            /* The stack task's settle run: the answers kept are sent while a buffer is free. */
            fav::Settle();
            break;
          default: {
            zivo::fuzz::Bytes v = in.Record(512);
            tAVRC_MSG_VENDOR vendor = {};
            vendor.hdr.ctype = AVRC_CMD_STATUS;
            vendor.company_id = 0x001958;
            vendor.p_vendor_data = v.empty() ? nullptr : v.data();
            vendor.vendor_len = UINT16(v.size());
            AVRC_VendorCmd(h, label, &vendor);
            break;
          }
        }
        break;
      }
      default:
        switch ((step >> 5) & 3) {
          case 0:
            if (TIMER_LIST_ENT *t = fav::Timer(BTU_TTYPE_AVRC))
              fav::Expire(t);
            break;
          case 1:
            /* The phone's control channel drops. */
            fav::Appl(AVCT_PSM).pL2CA_DisconnectInd_Cb(ctl, TRUE);
            break;
          case 2:
            /* The other phone connects its control channel to the acceptor, with the smallest
             * MTU when the step says so (our longer messages are then cut into packets). */
            p_peer = p_peer == kPeer ? kPeer2 : kPeer;
            ctl = next_lcid++;
            fav::Appl(AVCT_PSM).pL2CA_ConnectInd_Cb((UINT8 *)p_peer, ctl, AVCT_PSM, 2);
            fav::Configure(AVCT_PSM, ctl, (step & 0x10) ? 48 : 0);
            break;
          default:
            /* The phone opens a browsing channel. */
            old_br = br;
            br = next_lcid++;
            fav::Appl(AVCT_BR_PSM).pL2CA_ConnectInd_Cb((UINT8 *)p_peer, br, AVCT_BR_PSM, 3);
            fav::Configure(AVCT_BR_PSM, br, mtu);
            break;
        }
        break;
    }
    for (UINT16 lcid : {ctl, br, old_br})
      fav::Take(lcid);
    CheckLinks();
  }
  Cleanup();
  AVRC_Close(h);
  Cleanup();
  zivo::fake::Reset();
  return 0;
}

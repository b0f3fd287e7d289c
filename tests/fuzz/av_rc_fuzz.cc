// The audio source's remote control as a peer and the client drive it, over the real stack:
// AVRCP connections opening and closing on the module's handles, received messages of any
// opcode, command type, subunit and company with any data (pass-through operations, group
// navigation, metadata PDUs, browsing), command time-outs, the end of the AVRCP search, a
// disable and enable (a search perhaps running), streams coming up and down, and the client's
// remote, vendor and metadata sends. The
// application's callback parses every metadata message it is handed. Beside it the
// remote-control service, whose peers connect to its acceptor and leave and which is disabled
// and enabled again, searches through the same AVRCP finder: each module's search may have to
// wait for the other's, or for one let go.
#include <cstdint>
#include <cstring>

#include "bta/ar/bta_ar_api.h"
#include "bta/av/bta_av_int.h"
#include "bta/rc/bta_rc_int.h"
#include "bta/sys/bta_sys.h"
#include "fake_gki.h"
#include "fuzz_input.h"
#include "pool_drain.h"
#include "sdp_search_end.h"
#include "server/av/zivo_sv_av.h"
#include "server/avk/zivo_sv_avk_relay.h"
#include "server/sys/zivo_media.h"
#include "stack/a2dp/a2d_int.h"
#include "stack/avrc/avrc_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/l2cap/l2c_int.h"
#include "stack/sdp/sdp_int.h"
#include "stack/vdp/vdp_api.h"

// The call-outs' neighbours: the media task hands out what the input queued, the sink relays
// nothing.
namespace {
BT_HDR *g_media[4];
int g_media_n = 0;
}  // namespace
BT_HDR *zivo_media_aa_readbuf(void) {
  return g_media_n > 0 ? g_media[--g_media_n] : NULL;
}
BOOLEAN bta_avk_co_should_relay_audio(void) {
  return FALSE;
}
BOOLEAN bta_avk_co_relay_audio_ready(void) {
  return TRUE;
}
UINT8 g_relay_codec_info[AVDT_CODEC_SIZE];
tA2D_SBC_CIE g_relay_sbc_cie;
BOOLEAN g_bRelaySBCCIESet = FALSE;
UINT8 zivo_sv_av_get_busy_level(void) {
  return 0;
}

namespace {

using zivo::fuzz::Bytes;
using zivo::fuzz::Input;

BD_ADDR kPeers[2] = {{0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x01}, {0x00, 0x1B, 0xDC, 0x0F, 0x00, 0x02}};

/* A metadata message handed to the application is parsed as the server module would. */
void Cback(tBTA_AV_EVT event, tBTA_AV *p_data) {
  if (event != BTA_AV_META_MSG_EVT || p_data->meta_msg.p_msg == NULL)
    return;
  static UINT8 scratch[2048];
  tAVRC_COMMAND cmd;
  AVRC_ParsCommand(p_data->meta_msg.p_msg, &cmd, scratch, sizeof(scratch));
}

/* The remote-control service's client: a browsing message's packet is the client's, which frees
 * it once the event is served, as the server module does. */
void RcCback(tBTA_RC_EVT event, UINT8, tBTA_RC *p_data) {
  if ((event == BTA_RC_BROWSE_CMD_EVT || event == BTA_RC_BROWSE_RSP_EVT) && p_data != NULL &&
      p_data->metadata.p_msg != NULL)
    utl_freebuf((void **)&p_data->metadata.p_msg->browse.p_browse_pkt);
}

void Run() {
  /* The mailbox, then the stack task's settle run, which hands on what the modules kept (its
   * own posts may come back to the mailbox once). */
  for (int pass = 0; pass < 2; pass++) {
    for (int guard = 0; guard < 256; guard++) {
      BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2);
      if (p == NULL)
        break;
      bta_sys_event(p);
    }
    btu_process_pend();
  }
  while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2))
    GKI_freebuf(p);
}

/* An AVRCP handle the module holds, chosen by the input (0xFF: none). */
UINT8 Handle(Input &in) {
  UINT8 pick = in.Byte() % BTA_AV_NUM_RCB;
  for (int i = 0; i < BTA_AV_NUM_RCB; i++) {
    UINT8 h = bta_av_cb.rcb[(pick + i) % BTA_AV_NUM_RCB].handle;
    if (h < AVRC_NUM_CONN && avrc_cb.ccb[h].p_msg_cback != NULL)
      return h;
  }
  return 0xFF;
}

/* A received message: header and data from the input, data in a buffer of its own size. */
void Message(Input &in, UINT8 h) {
  UINT8 kind = in.Byte();
  UINT8 opcodes[] = {AVRC_OP_VENDOR, AVRC_OP_PASS_THRU, AVRC_OP_BROWSE, AVRC_OP_UNIT_INFO};
  UINT8 opcode = opcodes[kind & 3];
  tAVRC_MSG msg;
  memset(&msg, 0, sizeof(msg));
  msg.hdr.ctype = in.Byte() & 0x0F;
  msg.hdr.subunit_type = (kind & 4) ? (UINT8)(in.Byte() & 0x1F) : AVRC_SUB_PANEL;
  msg.hdr.opcode = opcode;
  Bytes data = in.Record(1024);
  UINT8 *p_data = data.empty() ? NULL : (UINT8 *)malloc(data.size());
  if (p_data != NULL)
    memcpy(p_data, data.data(), data.size());
  switch (opcode) {
    case AVRC_OP_VENDOR:
      msg.vendor.company_id = (kind & 8) ? AVRC_CO_METADATA : (UINT32)(in.Byte() << 16 | in.Byte());
      msg.vendor.p_vendor_data = p_data;
      msg.vendor.vendor_len = (UINT16)data.size();
      break;
    case AVRC_OP_PASS_THRU:
      msg.pass.op_id = in.Byte() & 0x7F;
      msg.pass.state = in.Byte() & 1;
      msg.pass.p_pass_data = p_data;
      msg.pass.pass_len = (UINT8)(data.size() > 255 ? 255 : data.size());
      break;
    case AVRC_OP_BROWSE: {
      /* The browsing data lives in its packet, which goes to the module with the message. */
      BT_HDR *p_pkt = (BT_HDR *)GKI_getbuf((UINT16)(sizeof(BT_HDR) + data.size() + 1));
      if (p_pkt == NULL)
        break;
      memset(p_pkt, 0, sizeof(BT_HDR));
      p_pkt->len = (UINT16)data.size();
      if (!data.empty())
        memcpy(p_pkt + 1, data.data(), data.size());
      msg.browse.p_browse_data = (UINT8 *)(p_pkt + 1);
      msg.browse.browse_len = (UINT16)data.size();
      msg.browse.p_browse_pkt = p_pkt;
      break;
    }
    default:
      break;
  }
  avrc_cb.ccb[h].p_msg_cback(h, in.Byte() & 0x0F, opcode, &msg);
  if (opcode == AVRC_OP_BROWSE && msg.browse.p_browse_pkt != NULL)
    GKI_freebuf(msg.browse.p_browse_pkt);
  free(p_data);
}

/* The remote-control service enabled with one acceptor. */
void RcEnable() {
  BTA_RcEnable(0, BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET, RcCback);
  Run();
  BTA_RcOpenAcceptor(BTA_RC_FEAT_CONTROL | BTA_RC_FEAT_TARGET);
  Run();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  ZEM_Init();
  btm_init();
  /* The controller is up, so that the SDP client's searches start (their peers never
   * answer: an input ends them). */
  btm_cb.devcb.state = BTM_DEV_STATE_READY;
  l2c_init();
  sdp_init();
  A2D_Init();
  VDP_Init();
  AVRC_Init();
  bta_sys_init();
  bta_av_co_init();
  memset(&bta_av_cb, 0, sizeof(bta_av_cb));
  memset(&bta_rc_cb, 0, sizeof(bta_rc_cb));

  Input in(data, size);
  tBTA_AV_FEAT features = (tBTA_AV_FEAT)(in.Byte() | in.Byte() << 8);
  auto enable = [features] {
    BTA_AvEnable(0, features, Cback);
    Run();
    for (int i = 0; i < 2; i++) {
      BTA_AvRegister(BTA_AV_CHNL_AUDIO, "src", 1);
      Run();
    }
  };
  enable();
  RcEnable();

  while (!in.Empty()) {
    UINT8 op = in.Byte();
    BD_ADDR peer;
    bdcpy(peer, kPeers[op >> 7]);
    UINT8 h = Handle(in);
    switch (op % 8) {
      case 0:
      case 1:
        if (op & 0x10) {
          /* A peer of the remote-control service connects to its acceptor or leaves it. */
          tBTA_RC_PEER_CB *p_peer = &bta_rc_cb.peer_cb[0];
          if (p_peer->state != BTA_RC_ST_UNUSED && p_peer->avrc_handle < AVRC_NUM_CONN)
            bta_rc_avrc_ctrl_cback(p_peer->avrc_handle,
                                   (op & 8) ? AVRC_CLOSE_IND_EVT : AVRC_OPEN_IND_EVT, 0, peer);
        } else if (h != 0xFF)
          avrc_cb.ccb[h].p_ctrl_cback(h, (op & 8) ? AVRC_CLOSE_IND_EVT : AVRC_OPEN_IND_EVT, 0,
                                      peer);
        break;
      case 2:
      case 3: {
        /* A received message for the source or the remote-control service's peer, perhaps
         * while the pools are held: kept in order behind the channel's events, handed on by the
         * stack task's settle run (Run). */
        UINT8 rc_h = bta_rc_cb.peer_cb[0].avrc_handle;
        if (op & 0x10)
          h = bta_rc_cb.peer_cb[0].state != BTA_RC_ST_UNUSED && rc_h < AVRC_NUM_CONN &&
                      avrc_cb.ccb[rc_h].p_msg_cback != NULL
                  ? rc_h
                  : 0xFF;
        zivo::fake::PoolDrain drain;
        if (op & 0x20)
          drain.Hold();
        if (h != 0xFF)
          Message(in, h);
        break;
      }
      case 4:
        if (h != 0xFF)
          avrc_cb.ccb[h].p_ctrl_cback(h, AVRC_CMD_TIMEOUT_EVT, in.Byte(), peer);
        break;
      case 5:
        if (op & 0x10) {
          /* The remote-control service is disabled (it ends once its peer has left) or, once
           * disabled, enabled again. */
          if (bta_rc_cb.is_enabled)
            BTA_RcDisable();
          else
            RcEnable();
        } else if (op & 8) {
          /* The module is disabled and enabled again, a search perhaps still running. */
          BTA_AvDisable();
          Run();
          enable();
        } else if (avrc_cb.service_uuid != 0) {
          /* The AVRCP search the SDP client runs ends (found or failed); an end that comes
           * late (a disable let the search go) reaches nobody. */
          zivo::fuzz::EndSdpSearch(avrc_cb.p_db, (in.Byte() & 1) ? SDP_SUCCESS : SDP_CONN_FAILED);
        }
        break;
      case 6: {
        /* A stream to a peer comes up or goes down. */
        UINT8 slot = in.Byte() & 1;
        tBTA_AV_SCB *p_scb = bta_av_cb.p_scb[slot];
        tBTA_AV_CONN_CHG *p = (tBTA_AV_CONN_CHG *)GKI_getbuf(sizeof(tBTA_AV_CONN_CHG));
        if (p != NULL && p_scb != NULL) {
          memset(p, 0, sizeof(*p));
          p->hdr.event = BTA_AV_CONN_CHG_EVT;
          p->hdr.layer_specific = p_scb->hndl;
          bdcpy(p->peer_addr, peer);
          bdcpy(p_scb->peer_addr, peer);
          p->is_up = (op & 8) != 0;
          bta_sys_sendmsg(p);
        } else if (p != NULL) {
          GKI_freebuf(p);
        }
        break;
      }
      case 7: {
        UINT8 rc = in.Byte() % (BTA_AV_NUM_RCB + 1);
        UINT8 sel = in.Byte();
        UINT8 which = sel % 5;
        Bytes d = in.Record(600);
        /* With the pools held (no buffer for the request), each request says it was not posted
         * and nothing reaches the service. */
        zivo::fake::PoolDrain drain;
        if (sel & 0x40)
          drain.Hold();
        tBTA_STATUS posted = BTA_SUCCESS;
        if (which == 0) {
          UINT8 label = in.Byte() & 0x0F, id = in.Byte() & 0x7F, state = in.Byte() & 1;
          posted = BTA_AvRemoteCmd(rc, label, id, state);
        } else if (which == 1 || which == 2) {
          UINT8 buf[512];
          size_t n = d.size() < sizeof(buf) ? d.size() : sizeof(buf);
          if (n > 0)
            memcpy(buf, d.data(), n);
          if (which == 1)
            posted = BTA_AvVendorCmd(rc, 0, in.Byte() & 0x0F, buf, (UINT16)n, AVRC_CO_METADATA);
          else
            posted = BTA_AvVendorRsp(rc, 0, in.Byte() & 0x0F, buf, (UINT16)n, AVRC_CO_METADATA);
        } else if (which == 3) {
          drain.Release(); /* the packet is built first */
          tAVRC_RESPONSE rsp;
          memset(&rsp, 0, sizeof(rsp));
          rsp.rsp.pdu = d.empty() ? AVRC_PDU_GET_PLAY_STATUS : d[0];
          rsp.rsp.status = AVRC_STS_NO_ERROR;
          BT_HDR *p_pkt = NULL;
          if (AVRC_BldResponse(rc, &rsp, &p_pkt) != AVRC_STS_NO_ERROR && p_pkt != NULL) {
            GKI_freebuf(p_pkt);
            p_pkt = NULL;
          }
          if (p_pkt != NULL) {
            if (sel & 0x40)
              drain.Hold();
            posted = BTA_AvMetaRsp(rc, 0, AVRC_RSP_IMPL_STBL, p_pkt);
          }
        } else {
          posted = BTA_AvCloseRc(rc);
        }
        ZIVO_FUZZ_CHECK(drain.held() == (posted != BTA_SUCCESS));
        ZIVO_FUZZ_CHECK(!drain.held() || zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2) == NULL);
        break;
      }
    }
    Run();
  }

  Run();
  /* What the modules still hold goes with them, as a disable would take it. */
  BTA_AvDisable();
  BTA_RcDisable();
  Run();
  /* A search left running ends, so that nothing outlives the input. */
  if (avrc_cb.service_uuid != 0)
    zivo::fuzz::EndSdpSearch(avrc_cb.p_db, SDP_CONN_FAILED);
  Run();
  bta_sdp_search_release(&bta_av_cb.rc_search);
  bta_sdp_search_release(&bta_rc_cb.search);
  memset(&bta_rc_cb, 0, sizeof(bta_rc_cb));
  /* The commands the controller never took (the pages of the searches' connections). */
  while (void *p = GKI_dequeue(&btu_cb.hci_cmd_cb[0].cmd_xmit_q))
    GKI_freebuf(p);
  btm_acl_reset_paging();
  for (int i = 0; i < BTA_AV_NUM_STRS; i++) {
    tBTA_AV_SCB *p = bta_av_cb.p_scb[i];
    if (p == NULL)
      continue;
    utl_freebuf((void **)&p->p_cap);
    bta_sdp_search_release(&p->disc);
    GKI_freebuf(p);
    bta_av_cb.p_scb[i] = NULL;
  }
  zivo::fake::Reset();
  return 0;
}

// The imaging layer on a peer's bytes. The first byte chooses the mode. Parser mode (bit 7
// clear): the low bits choose the object kind and each record is one piece of the object,
// parsed into a record followed by a small room for its arrays, in an exactly sized buffer,
// so that a write past the room or a read past a piece is caught. Responder mode (bit 7 set):
// the cover-art responder (bit 0 clear) or a printing responder is started over the OBEX engine
// on the fake RFCOMM port pair, a peer connects with the record's target, and each further
// record is one packet the peer sends; get requests are answered with a small in-memory file.
// With bit 1 also set, the initiator's referenced-object server is started instead and answers
// partial image requests (at any offset the peer names) from that file. A seek never gets a
// negative offset: a file system refuses it and the read would start elsewhere.
#include <cstring>
#include <map>
#include <memory>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "obex_peer.h"
#include "obx_ports.h"
#include "stack/bip/bip_int.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/sdp/sdp_int.h"

namespace {

const UINT16 kRecSize[6] = {sizeof(tBIP_ATTACH_DESC),      sizeof(tBIP_IMAGING_CAPS),
                            sizeof(tBIP_IMAGE_DESC),       sizeof(tBIP_IMAGE_HDL_DESC),
                            sizeof(tBIP_IMAGE_PROPERTIES), sizeof(tBIP_IMAGE_LIST)};

void ParseMode(zivo::fuzz::Input &in, UINT8 kind) {
  const size_t room = 200;
  std::unique_ptr<UINT8[]> rec(new UINT8[kRecSize[kind] + room]);
  tBIP_OBJ_INFO *p_obj = NULL;
  bip_xp_init(&p_obj, kind);
  std::unique_ptr<tXML_PROP[]> props(new tXML_PROP[BIP_MAX_PROP]);
  UINT16 max_prop = (UINT16)(1 + in.Byte() % BIP_MAX_PROP);
  while (!in.Empty()) {
    zivo::fuzz::Bytes piece = in.Record(2048);
    std::unique_ptr<UINT8[]> copy(new UINT8[piece.size() + 1]);
    if (!piece.empty())
      memcpy(copy.get(), piece.data(), piece.size());
    memset(rec.get(), 0, kRecSize[kind] + room);
    bip_xp_parse(p_obj, copy.get(), (UINT16)piece.size(), props.get(), max_prop, rec.get(),
                 (UINT16)room);
    // the arrays the record points at lie inside the caller's buffer
    UINT8 *lo = rec.get() + kRecSize[kind], *hi = lo + room;
    if (kind == BIP_XML_IMG_LIST) {
      tBIP_IMAGE_LIST *l = (tBIP_IMAGE_LIST *)rec.get();
      if (l->num_list != 0)
        ZIVO_FUZZ_CHECK((UINT8 *)l->list >= lo && (UINT8 *)(l->list + l->num_list) <= hi);
    } else if (kind == BIP_XML_IMG_CAPS) {
      tBIP_IMAGING_CAPS *c = (tBIP_IMAGING_CAPS *)rec.get();
      if (c->num_fmts != 0)
        ZIVO_FUZZ_CHECK((UINT8 *)(c->fmts + c->num_fmts) <= hi);
      if (c->num_attfmt != 0)
        ZIVO_FUZZ_CHECK((UINT8 *)(c->attfmt + c->num_attfmt) <= hi);
    }
  }
  if (p_obj != NULL)
    GKI_freebuf(p_obj);
}

/* ---- responder mode ---- */

std::map<int, size_t> g_pos;
const obxpeer::Bytes kFile(3000, 0x5A);

void FsOpen(const UINT8 *, UINT16 flags, UINT32, UINT16 event_id, UINT8) {
  g_pos[7] = 0;
  GOEP_OpenRsp(7, GOEP_OK, (UINT32)kFile.size(), event_id);
}
void FsClose(tGOEP_FD fd, UINT8) {
  g_pos.erase(fd);
}
void FsRead(tGOEP_FD fd, void *p, INT16 size, UINT16 event_id, UINT8) {
  size_t pos = g_pos.count(fd) ? g_pos[fd] : kFile.size();
  size_t n = std::min(kFile.size() - std::min(pos, kFile.size()), (size_t)std::max<INT16>(size, 0));
  memcpy(p, kFile.data() + pos, n);
  g_pos[fd] = pos + n;
  GOEP_ReadRsp(fd, n < (size_t)size ? GOEP_EOF : GOEP_OK, (UINT16)n, event_id);
}
void FsWrite(tGOEP_FD fd, const void *, INT16, UINT16 event_id, UINT8) {
  GOEP_WriteRsp(fd, GOEP_OK, event_id);
}
void FsSeek(tGOEP_FD fd, INT32 off, INT16, UINT8) {
  ZIVO_FUZZ_CHECK(off >= 0);
  g_pos[fd] = (size_t)std::max(off, 0);
}

/* The initiator's owner: a partial image is served from the file. */
void RefOwner(tBIP_CCB_HANDLE, UINT8 evt, void *, tBIP_STATUS) {
  if (evt != BIP_IS_GET_PARTIAL_EVT)
    return;
  tBIP_GET_OBJ_RSP obj = {};
  strcpy((char *)obj.obj, "/f");
  obj.rsp = OBX_RSP_OK;
  BIP_GetResponse(0, BIP_IS_HANDLE, BIP_OP_GET_PARTIAL, &obj);
}

void Owner(tBIP_CCB_HANDLE, UINT8 evt, void *, tBIP_STATUS) {
  tBIP_GET_OBJ_RSP obj = {};
  strcpy((char *)obj.obj, "/f");
  obj.rsp = OBX_RSP_OK;
  switch (evt) {
    case BIP_RP_GET_IMG_EVT:
      BIP_GetResponse(0, BIP_RP_HANDLE, BIP_OP_GET_IMG, &obj);
      break;
    case BIP_RP_GET_THUMB_EVT:
      BIP_GetResponse(0, BIP_RP_HANDLE, BIP_OP_GET_THUMB, &obj);
      break;
    case BIP_RP_GET_PROP_EVT: {
      tBIP_IMG_PROPS_RSP rsp = {};
      rsp.rsp_code = OBX_RSP_OK;
      strcpy((char *)rsp.prop.handle, "1000001");
      strcpy((char *)rsp.prop.native.encoding, "JPEG");
      rsp.prop.native.pixel = {10, 10, 0, 0};
      BIP_GetResponse(0, BIP_RP_HANDLE, BIP_OP_GET_IMG_PROP, &rsp);
      break;
    }
    case BIP_RP_GET_STATUS_EVT: {
      UINT8 code = 0;
      BIP_GetResponse(0, BIP_RP_HANDLE, BIP_OP_GET_STATUS, &code);
      break;
    }
    case BIP_RP_PUT_IMG_EVT:
      BIP_PutResponse(0, BIP_RP_HANDLE, BIP_OP_CONTINUE, (void *)"/in");
      break;
    case BIP_RP_PUT_FINAL_EVT: {
      tBIP_PUT_IMAGE_RSP rsp = {"1000002", OBX_RSP_OK};
      BIP_PutResponse(0, BIP_RP_HANDLE, BIP_OP_PUT_IMAGE, &rsp);
      break;
    }
    default:
      break;
  }
}

void RunAll() {
  for (int i = 0; i < 64 && zivo::fake::MboxCount(BTU_TASK, TASK_MBOX_0) != 0; i++)
    obxtest::RunStack();
}

void ResponderMode(zivo::fuzz::Input &in, bool print, bool ref_obj) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  memset(btm_cb.btm_scn, 0, sizeof(btm_cb.btm_scn));
  obxtest::ResetPorts();
  OBX_Init();
  sdp_init();
  GOEP_Init();
  BIP_Init();
  BIP_SetTraceLevel(0);
  BIP_SetFsCbacks(FsOpen, FsClose, FsRead, FsWrite, FsSeek);
  g_pos.clear();
  if (ref_obj) {
    tBIP_START_REF_MSG m = {};
    m.p_cback = RefOwner;
    m.service = BIP_SERVICE_REF_OBJ;
    m.sdp_params.scn = 6;
    BIP_StartRefService(0, &m);
  } else {
    tBIP_START_RP_MSG m = {};
    m.p_cback = Owner;
    m.sdp.functions = print ? 0x10801 : 0x01C0;
    m.sdp.features = print ? BIP_FT_ADV_IMG_PRINT : BIP_FT_IMG_PULL;
    m.sdp.scn = 5;
    m.sdp.skip_sdp = TRUE;
    BIP_StartResponder(0, &m);
  }
  RunAll();
  tOBX_SR_SESS_CB *p_scb =
      obx_sr_get_scb(ref_obj ? bip_cb.initr[0].sr_cb.o_hdl : bip_cb.rspdr[0].sr_cb.o_hdl);
  if (p_scb == NULL)
    return;
  uint16_t port = p_scb->ll_cb.port.port_handle;
  BD_ADDR addr = {1, 2, 3, 4, 5, 6};
  obxtest::PeerConnects(port, addr);
  RunAll();
  while (!in.Empty()) {
    obxtest::Port(port).written.clear();
    obxtest::PeerSends(port, in.Record(9000));
    RunAll();
    if (!obxtest::Port(port).in_use)
      break;
  }
  if (obxtest::Port(port).in_use && obxtest::Port(port).mgmt_cb != NULL) {
    obxtest::Port(port).mgmt_cb(PORT_CLOSED, port);
    RunAll();
  }
  if (ref_obj)
    BIP_StopRefService(0);
  else
    BIP_StopResponder(0);
  RunAll();
  zivo::fake::Reset();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool once = [] {
    zivo::fake::Reset();
    bip_cb.trace_level = 0;
    return true;
  }();
  (void)once;
  zivo::fuzz::Input in(data, size);
  UINT8 mode = in.Byte();
  if (mode & 0x80)
    ResponderMode(in, (mode & 1) != 0, (mode & 2) != 0);
  else
    ParseMode(in, (UINT8)(mode % 6));
  return 0;
}

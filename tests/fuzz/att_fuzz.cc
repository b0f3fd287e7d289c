// ATT on the LE fixed channel of one open link: the input interleaves PDUs from the peer
// (requests for the server side, responses, notifications and indications for the client
// side) with client operations it starts (MTU exchange, discovery, reads, writes, prepared
// writes, confirmations), timers firing and the link going down and up again. L2CAP, the
// device manager and the stack task's timers are the GATT tests' fakes.
#include <cstring>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "gatt_fakes.h"

namespace {

BD_ADDR kPeer = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55};

void ConnCb(tGATT_IF, BD_ADDR, UINT16, BOOLEAN, tGATT_DISCONN_REASON, tBT_TRANSPORT) {}
void CmplCb(UINT16, tGATTC_OPTYPE, tGATT_STATUS, tGATT_CL_COMPLETE *) {}
void DiscResCb(UINT16, tGATT_DISC_TYPE, tGATT_DISC_RES *) {}
void DiscCmplCb(UINT16, tGATT_DISC_TYPE, tGATT_STATUS) {}

void Rx(const zivo::fuzz::Bytes &pdu) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(UINT16(sizeof(BT_HDR) + 8 + pdu.size()));
  if (p == nullptr)
    return;
  p->offset = 8;
  p->len = UINT16(pdu.size());
  if (!pdu.empty())
    memcpy((UINT8 *)(p + 1) + p->offset, pdu.data(), pdu.size());
  fgatt::g.fixed.pL2CA_FixedData_Cb(kPeer, p);
}

UINT16 U16(zivo::fuzz::Input &in) {
  UINT16 v = in.Byte();
  return UINT16(v | in.Byte() << 8);
}

void Uuid(zivo::fuzz::Input &in, tBT_UUID *u) {
  UINT8 k = in.Byte() % 3;
  u->len = k == 0 ? LEN_UUID_16 : k == 1 ? LEN_UUID_32 : LEN_UUID_128;
  if (u->len == LEN_UUID_16)
    u->uu.uuid16 = U16(in);
  else if (u->len == LEN_UUID_32)
    u->uu.uuid32 = UINT32(U16(in)) << 16 | U16(in);
  else
    for (UINT8 &b : u->uu.uuid128)
      b = in.Byte();
}

// A client operation chosen and filled in from the input.
void ClientOp(zivo::fuzz::Input &in, UINT16 conn_id) {
  UINT8 op = in.Byte();
  switch (op % 6) {
    case 0:
      GATTC_ConfigureMTU(conn_id, U16(in));
      break;
    case 1: {
      tGATT_DISC_PARAM dp = {};
      Uuid(in, &dp.service);
      dp.s_handle = U16(in);
      dp.e_handle = U16(in);
      GATTC_Discover(conn_id, tGATT_DISC_TYPE(in.Byte()), &dp);
      break;
    }
    case 2: {
      tGATT_READ_PARAM rp = {};
      UINT8 type = in.Byte();
      if (type % GATT_READ_MAX == GATT_READ_MULTIPLE) {
        rp.read_multiple.num_handles = in.Byte();
        for (UINT16 &h : rp.read_multiple.handles)
          h = U16(in);
      } else if (type % GATT_READ_MAX == GATT_READ_PARTIAL) {
        rp.partial.handle = U16(in);
        rp.partial.offset = U16(in);
      } else {
        rp.service.s_handle = U16(in);
        rp.service.e_handle = U16(in);
        Uuid(in, &rp.service.uuid);
      }
      GATTC_Read(conn_id, type, &rp);
      break;
    }
    case 3: {
      static tGATT_VALUE v;
      memset(&v, 0, sizeof(v));
      v.handle = U16(in);
      v.offset = U16(in);
      zivo::fuzz::Bytes val = in.Record(GATT_MAX_ATTR_LEN);
      v.len = UINT16(val.size());
      if (!val.empty())
        memcpy(v.value, val.data(), val.size());
      GATTC_Write(conn_id, tGATT_WRITE_TYPE(in.Byte()), &v);
      break;
    }
    case 4:
      GATTC_ExecuteWrite(conn_id, in.Byte() & 1 ? TRUE : FALSE);
      break;
    default:
      GATTC_SendHandleValueConfirm(conn_id, U16(in));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(4);
  fgatt::Reset();
  gatt_init();
  tBT_UUID uuid = {};
  uuid.len = LEN_UUID_128;
  uuid.uu.uuid128[0] = 0x42;
  tGATT_CBACK cb = {};
  cb.p_conn_cb = ConnCb;
  cb.p_cmpl_cb = CmplCb;
  cb.p_disc_res_cb = DiscResCb;
  cb.p_disc_cmpl_cb = DiscCmplCb;
  tGATT_IF gatt_if = GATT_Register(&uuid, &cb);
  GATT_Connect(gatt_if, kPeer, TRUE, BT_TRANSPORT_LE);
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  UINT16 conn_id = 0;
  GATT_GetConnIdIfConnected(gatt_if, kPeer, &conn_id, BT_TRANSPORT_LE);

  zivo::fuzz::Input in(data, size);
  while (!in.Empty()) {
    UINT8 step = in.Byte();
    switch (step % 8) {
      case 0:
      case 1:
      case 2:
      case 3:
        Rx(in.Record(600));
        break;
      case 4:
      case 5:
        ClientOp(in, conn_id);
        break;
      case 6:
        /* The first running timer fires. */
        if (!fgatt::g.timers.empty())
          fgatt::Expire(fgatt::g.timers.begin()->first);
        break;
      default:
        fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, FALSE, 0x13, BT_TRANSPORT_LE);
        GATT_Connect(gatt_if, kPeer, TRUE, BT_TRANSPORT_LE);
        fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
        GATT_GetConnIdIfConnected(gatt_if, kPeer, &conn_id, BT_TRANSPORT_LE);
        break;
    }
    fgatt::Take();
  }
  for (auto &tcb : gatt_cb.tcb)
    if (tcb.in_use)
      gatt_cleanup_upon_disc(tcb.peer_bda, 0x13, tcb.transport);
  GATT_Deregister(gatt_if);
  /* The stack's own GATT service and any database a request built live in pool buffers. */
  fgatt::FreeServer();
  zivo::fake::Reset();
  return 0;
}

// ATT on the LE fixed channel of one open link: the input interleaves PDUs from the peer
// (requests for the server side, responses, notifications and indications for the client
// side) with client operations it starts (MTU exchange, discovery, reads, writes, prepared
// writes, confirmations), timers firing and the link going down and up again, with the same
// peer or another. The server side holds the stack's own GATT service and an application's
// service whose requests the application answers through GATTS_SendRsp when the input says so
// (late, twice, with stale ids, with lengths of its choice, after the peer it served has left);
// the application also sends notifications and indications (to the current link or one that
// has gone), stops, starts and adds services, and leaves and comes back (taking its interface
// number again) between a peer's requests, prepared writes and their Execute Write. L2CAP, the
// device manager and the stack task's timers are the GATT tests' fakes. After each step:
// - the client's discovery: every request it sends starts past the one before and every item
//   it reports lies ahead in its range, so a discovery ends within a bounded number of
//   requests whatever the server answers;
// - every Read By Type Response holds whole pairs of the length its length octet says;
// - nothing reaches a link for a request, answer or value meant for a peer that has left;
// - no link keeps prepared writes of, or waits for an answer from, an application that has
//   left, and the application is asked to execute only writes it accepted;
// - no link keeps a queued indication of, or reports a confirmation to, an application that
//   has left, and the application hears of no more confirmations than indications it sent
//   since it registered;
// - a plain write reaches the application on a value that may be written signed only over an
//   encrypted link (with an authenticated key for the MITM variant), and a signed write only
//   over a clear one. The input sets the link's security between steps;
// - a link's client request queue holds at most one request on the air (its oldest entry), and
//   every entry behind it is a request still to send for a running operation on that link, so
//   applications that leave with requests queued never wrap it. The application also starts
//   client operations on its own connection.
#include <cstring>
#include <vector>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "gatt_fakes.h"

namespace {

BD_ADDR kPeers[2] = {{0x00, 0x11, 0x22, 0x33, 0x44, 0x55}, {0x00, 0x11, 0x22, 0x33, 0x44, 0x66}};
BD_ADDR kPeer;  // the peer of the current link

void ConnCb(tGATT_IF, BD_ADDR, UINT16, BOOLEAN, tGATT_DISCONN_REASON, tBT_TRANSPORT) {}
void CmplCb(UINT16, tGATTC_OPTYPE, tGATT_STATUS, tGATT_CL_COMPLETE *) {}

// The client's discovery under way: its range, the start of its last request and the handle
// of the last item it reported.
struct Disc {
  bool running = false;
  UINT16 conn_id = 0;
  UINT16 s = 0, e = 0;
  UINT32 last_start = 0;
  UINT32 last_item = 0;
};
Disc disc;

void DiscResCb(UINT16 conn_id, tGATT_DISC_TYPE type, tGATT_DISC_RES *p) {
  if (!disc.running || conn_id != disc.conn_id)
    return;
  UINT16 item = 0;
  switch (type) {
    case GATT_DISC_SRVC_ALL:
    case GATT_DISC_SRVC_BY_UUID:
      item = p->group_value.s_handle;
      ZIVO_FUZZ_CHECK(p->group_value.e_handle >= item);
      break;
    case GATT_DISC_INC_SRVC:
      item = p->incl_service.handle;
      ZIVO_FUZZ_CHECK(p->incl_service.e_handle >= p->incl_service.s_handle);
      break;
    case GATT_DISC_CHAR:
      item = p->dclr_value.handle;
      ZIVO_FUZZ_CHECK(p->dclr_value.val_handle > item && p->dclr_value.val_handle <= disc.e);
      break;
    default:
      item = p->char_descr_info.handle;
      break;
  }
  ZIVO_FUZZ_CHECK(item > disc.last_item && item >= disc.s && item <= disc.e);
  disc.last_item = item;
}
void DiscCmplCb(UINT16 conn_id, tGATT_DISC_TYPE, tGATT_STATUS) {
  if (conn_id == disc.conn_id)
    disc.running = false;
}

// What was sent since the last step: each discovery request of the client starts past the
// last one; a Read By Type Response is whole pairs of its announced length.
void CheckSent() {
  for (const zivo::fuzz::Bytes &pdu : fgatt::Take()) {
    if (pdu.size() >= 2 && pdu[0] == GATT_RSP_READ_BY_TYPE)
      ZIVO_FUZZ_CHECK(pdu[1] >= 2 && (pdu.size() - 2) % pdu[1] == 0);
    if (!disc.running || pdu.size() < 5)
      continue;
    UINT8 op = pdu[0];
    if (op != GATT_REQ_READ_BY_GRP_TYPE && op != GATT_REQ_FIND_TYPE_VALUE &&
        op != GATT_REQ_READ_BY_TYPE && op != GATT_REQ_FIND_INFO)
      continue;
    UINT16 start = UINT16(pdu[1] | pdu[2] << 8);
    ZIVO_FUZZ_CHECK(start > disc.last_start && start >= disc.s && start <= disc.e);
    disc.last_start = start;
  }
}

// The links and registrations so far, counted: what was handed out under an earlier one is
// stale.
UINT32 link_epoch = 0, app_epoch = 0;

// The requests handed to the application and not yet answered, with the link and registration
// they were handed out under.
struct AppReq {
  UINT16 conn_id;
  UINT32 trans_id;
  tGATTS_REQ_TYPE type;
  UINT16 handle;
  UINT16 offset;
  bool is_prep;
  UINT32 link, app;
};
std::vector<AppReq> app_reqs;
// The application has accepted a prepared write on the current link since it registered and
// since the last Execute Write.
bool app_prepared = false;
// Indications the application sent and confirmations it heard of since it registered.
UINT32 app_inds = 0, app_confs = 0;
// The opcode of the PDU the peer sent last.
UINT8 last_rx_op = 0;

// A write reaching the application on a value that may be written signed came over a link
// that allowed it: encrypted (with an authenticated key for the MITM variant) for a plain
// write, clear for a signed one.
void CheckWritePermission(UINT16 handle) {
  UINT8 i_rcb = gatt_sr_find_i_rcb_by_handle(handle);
  if (i_rcb == GATT_MAX_SR_PROFILES)
    return;
  const tGATT_ATTR16 *p_attr =
      (const tGATT_ATTR16 *)gatts_find_attr(gatt_cb.sr_reg[i_rcb].p_db, handle);
  if (p_attr == nullptr)
    return;
  tGATT_PERM perm = p_attr->permission;
  UINT8 sec = fgatt::g.sec_flags;
  if (!(perm & (GATT_PERM_WRITE_SIGNED | GATT_PERM_WRITE_SIGNED_MITM)))
    return;
  if (last_rx_op == GATT_SIGN_CMD_WRITE) {
    ZIVO_FUZZ_CHECK(!(sec & GATT_SEC_FLAG_ENCRYPTED));
    return;
  }
  ZIVO_FUZZ_CHECK(sec & GATT_SEC_FLAG_ENCRYPTED);
  if (perm & GATT_PERM_WRITE_SIGNED_MITM)
    ZIVO_FUZZ_CHECK(sec & GATT_SEC_FLAG_LKEY_AUTHED);
}

void AppReqCb(UINT16 conn_id, UINT32 trans_id, tGATTS_REQ_TYPE type, tGATTS_DATA *p_data) {
  AppReq r = {conn_id, trans_id, type, 0, 0, false, link_epoch, app_epoch};
  if (p_data != nullptr && (type == GATTS_REQ_TYPE_READ || type == GATTS_REQ_TYPE_WRITE)) {
    r.handle = type == GATTS_REQ_TYPE_READ ? p_data->read_req.handle : p_data->write_req.handle;
    r.offset = type == GATTS_REQ_TYPE_READ ? p_data->read_req.offset : p_data->write_req.offset;
    r.is_prep = type == GATTS_REQ_TYPE_WRITE && p_data->write_req.is_prep;
  }
  if (type == GATTS_REQ_TYPE_WRITE_EXEC) {
    ZIVO_FUZZ_CHECK(app_prepared);
    app_prepared = false;
  }
  if (type == GATTS_REQ_TYPE_WRITE && p_data != nullptr)
    CheckWritePermission(p_data->write_req.handle);
  if (type == GATTS_REQ_TYPE_CONF)
    ZIVO_FUZZ_CHECK(++app_confs <= app_inds);
  /* Confirmations and MTU changes need no answer. */
  if (type != GATTS_REQ_TYPE_CONF && type != GATTS_REQ_TYPE_MTU && app_reqs.size() < 16)
    app_reqs.push_back(r);
}

// No link keeps prepared writes of, or owes the peer an answer only an application that has
// left could give.
void CheckLinks() {
  for (auto &tcb : gatt_cb.tcb) {
    if (!tcb.in_use)
      continue;
    for (UINT8 i = 0; i < GATT_MAX_APPS; i++) {
      if (tcb.prep_cnt[i] != 0 || (tcb.sr_cmd.op_code != 0 && tcb.sr_cmd.cback_cnt[i] != 0))
        ZIVO_FUZZ_CHECK(gatt_get_regcb(UINT8(i + 1)) != nullptr);
    }
    if (tcb.indicate_if != 0)
      ZIVO_FUZZ_CHECK(gatt_get_regcb(tcb.indicate_if) != nullptr);
    for (auto *p = (const tGATT_VALUE *)GKI_getfirst(&tcb.pending_ind_q); p != nullptr;
         p = (const tGATT_VALUE *)GKI_getnext((void *)p))
      ZIVO_FUZZ_CHECK(gatt_get_regcb(GATT_GET_GATT_IF(p->conn_id)) != nullptr);
  }
}

// The client request queue of each link: the oldest entry may be on the air (and its operation
// ended meanwhile); every later one waits to be sent for an operation that runs on the link.
void CheckRequestQueues() {
  for (auto &tcb : gatt_cb.tcb) {
    if (!tcb.in_use)
      continue;
    for (UINT8 i = tcb.pending_cl_req; i != tcb.next_slot_inq;
         i = UINT8((i + 1) % GATT_CL_MAX_LCB)) {
      const tGATT_CMD_Q &cmd = tcb.cl_cmd_q[i];
      if (i == tcb.pending_cl_req && !cmd.to_send)
        continue;
      ZIVO_FUZZ_CHECK(cmd.to_send && cmd.p_cmd != nullptr);
      ZIVO_FUZZ_CHECK(cmd.clcb_idx < GATT_CL_MAX_LCB);
      const tGATT_CLCB &clcb = gatt_cb.clcb[cmd.clcb_idx];
      ZIVO_FUZZ_CHECK(clcb.in_use && clcb.p_tcb == &tcb);
    }
  }
}

// The stored Service Changed clients: none, and every update accepted.
BOOLEAN SrvChgCb(tGATTS_SRV_CHG_CMD cmd, tGATTS_SRV_CHG_REQ *, tGATTS_SRV_CHG_RSP *p_rsp) {
  if (cmd == GATTS_SRV_CHG_CMD_READ_NUM_CLIENTS && p_rsp != nullptr)
    p_rsp->num_clients = 0;
  return cmd != GATTS_SRV_CHG_CMD_READ_CLIENT;
}

void Rx(const zivo::fuzz::Bytes &pdu) {
  BT_HDR *p = (BT_HDR *)GKI_getbuf(UINT16(sizeof(BT_HDR) + 8 + pdu.size()));
  if (p == nullptr)
    return;
  p->offset = 8;
  p->len = UINT16(pdu.size());
  if (!pdu.empty())
    memcpy((UINT8 *)(p + 1) + p->offset, pdu.data(), pdu.size());
  last_rx_op = pdu.empty() ? 0 : pdu[0];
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
      /* Recorded first: a discovery can end inside the call. A refused one (another
       * operation runs) leaves the record of the one under way. */
      Disc before = disc;
      disc = {true, conn_id, dp.s_handle, dp.e_handle, 0, 0};
      if (GATTC_Discover(conn_id, tGATT_DISC_TYPE(in.Byte()), &dp) != GATT_SUCCESS)
        disc = before;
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

tBT_UUID Uuid16(UINT16 v) {
  tBT_UUID u = {};
  u.len = LEN_UUID_16;
  u.uu.uuid16 = v;
  return u;
}

// The application's primary service: a characteristic it reads and writes itself with every
// property, its client configuration descriptor, a characteristic with a 128-bit type that
// takes signed writes, one that needs encryption, one written encrypted or signed, one written
// signed with MITM only, and an include of the built-in service.
UINT16 AppService(tGATT_IF app_if, UINT16 uuid16) {
  tBT_UUID svc = Uuid16(uuid16);
  UINT16 s = GATTS_CreateService(app_if, &svc, 0, 16, TRUE);
  if (s == 0)
    return 0;
  GATTS_AddIncludeService(s, 1);
  tBT_UUID u = Uuid16(0x2A19);
  GATTS_AddCharacteristic(s, &u, GATT_PERM_READ | GATT_PERM_WRITE, 0x3E);
  tBT_UUID ccc = Uuid16(0x2902);
  GATTS_AddCharDescriptor(s, GATT_PERM_READ | GATT_PERM_WRITE, &ccc);
  tBT_UUID u128 = {};
  u128.len = LEN_UUID_128;
  for (int i = 0; i < 16; i++)
    u128.uu.uuid128[i] = UINT8(0xA0 + i);
  GATTS_AddCharacteristic(s, &u128, GATT_PERM_READ | GATT_PERM_WRITE_SIGNED,
                          GATT_CHAR_PROP_BIT_READ | GATT_CHAR_PROP_BIT_AUTH);
  tBT_UUID enc = Uuid16(0x2A1A);
  GATTS_AddCharacteristic(s, &enc, GATT_PERM_READ_ENCRYPTED | GATT_PERM_WRITE_ENCRYPTED, 0x0A);
  const tGATT_CHAR_PROP signed_prop = GATT_CHAR_PROP_BIT_WRITE | GATT_CHAR_PROP_BIT_AUTH;
  GATTS_AddCharacteristic(s, &enc, GATT_PERM_WRITE_ENCRYPTED | GATT_PERM_WRITE_SIGNED, signed_prop);
  GATTS_AddCharacteristic(s, &enc, GATT_PERM_WRITE_SIGNED_MITM, signed_prop);
  GATTS_StartService(app_if, s, GATT_TRANSPORT_LE_BR_EDR);
  return s;
}

// The application's conn_id on the link before the current one (0: none yet).
UINT16 stale_conn_id = 0;

// The application answers one of its open requests, or a request it made up.
void AppAnswer(zivo::fuzz::Input &in, UINT16 app_conn_id) {
  UINT8 how = in.Byte();
  AppReq r = {app_conn_id, 0, GATTS_REQ_TYPE_READ, 0, 0, false, link_epoch, app_epoch};
  size_t idx = 0;
  if (app_reqs.empty()) {
    r.trans_id = U16(in);
    r.handle = U16(in);
  } else {
    idx = in.Byte() % app_reqs.size();
    r = app_reqs[idx];
  }
  static tGATTS_RSP rsp;
  memset(&rsp, 0, sizeof(rsp));
  if ((how & 0x80) && stale_conn_id != 0 && stale_conn_id != app_conn_id) {
    /* An answer for a peer whose link has since been replaced. */
    r.conn_id = stale_conn_id;
    r.link = link_epoch - 1;
  }
  rsp.attr_value.conn_id = r.conn_id;
  rsp.attr_value.handle = how & 0x04 ? U16(in) : r.handle;
  rsp.attr_value.offset = how & 0x08 ? U16(in) : r.offset;
  rsp.attr_value.auth_req = in.Byte();
  zivo::fuzz::Bytes val = in.Record(GATT_MAX_ATTR_LEN);
  if (!val.empty())
    memcpy(rsp.attr_value.value, val.data(), val.size());
  /* An application may also claim more bytes than it filled in, or more than the value holds. */
  rsp.attr_value.len = how & 0x10 ? U16(in) : UINT16(val.size());
  tGATT_STATUS status = how & 0x20 ? in.Byte() : GATT_SUCCESS;
  UINT32 trans_id = how & 0x40 ? r.trans_id + 1 : r.trans_id;
  size_t sent = fgatt::g.sent.size();
  tGATT_STATUS ret = GATTS_SendRsp(r.conn_id, trans_id, status, how & 0x02 ? nullptr : &rsp);
  bool refused = ret == GATT_WRONG_STATE || ret == GATT_UNKNOWN_CONN_STATUS;
  /* What was handed out for a link or a registration that has gone answers nothing now. (An id
   * one past it may well be the current request's.) */
  if ((r.link != link_epoch || r.app != app_epoch) && trans_id == r.trans_id) {
    ZIVO_FUZZ_CHECK(refused);
    ZIVO_FUZZ_CHECK(fgatt::g.sent.size() == sent);
  }
  if (!refused && r.is_prep && status == GATT_SUCCESS && trans_id == r.trans_id)
    app_prepared = true;
  if (!app_reqs.empty() && !(how & 0x01))
    app_reqs.erase(app_reqs.begin() + long(idx));
}

// The application notifies or indicates a value of its choice, on its current link or, late,
// on the one before it.
void AppValue(zivo::fuzz::Input &in, UINT16 app_conn_id) {
  UINT8 how = in.Byte();
  UINT16 handle = U16(in);
  static UINT8 value[GATT_MAX_ATTR_LEN];
  zivo::fuzz::Bytes val = in.Record(GATT_MAX_ATTR_LEN);
  if (!val.empty())
    memcpy(value, val.data(), val.size());
  UINT16 len = how & 0x02 ? U16(in) : UINT16(val.size());
  bool stale = (how & 0x04) && stale_conn_id != app_conn_id;
  UINT16 conn_id = stale ? stale_conn_id : app_conn_id;
  size_t sent = fgatt::g.sent.size();
  tGATT_STATUS ret = how & 0x01 ? GATTS_HandleValueIndication(conn_id, handle, len, value)
                                : GATTS_HandleValueNotification(conn_id, handle, len, value);
  if ((how & 0x01) && (ret == GATT_SUCCESS || ret == GATT_CONGESTED))
    app_inds++;
  if (stale) {
    ZIVO_FUZZ_CHECK(ret == GATT_UNKNOWN_CONN_STATUS);
    ZIVO_FUZZ_CHECK(fgatt::g.sent.size() == sent);
  }
  /* A value longer than the link allows is cut to MTU - 3. */
  tGATT_TCB *p_tcb = gatt_get_tcb_by_conn_id(conn_id);
  if (fgatt::g.sent.size() > sent && p_tcb != nullptr)
    ZIVO_FUZZ_CHECK(fgatt::g.sent.back().bytes.size() <= p_tcb->payload_size);
}

}  // namespace

// The link goes down, and comes up again with the same peer or the other one.
void NewLink(UINT8 which, tGATT_IF gatt_if) {
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, FALSE, 0x13, BT_TRANSPORT_LE);
  memcpy(kPeer, kPeers[which & 1], BD_ADDR_LEN);
  link_epoch++;
  app_prepared = false;
  GATT_Connect(gatt_if, kPeer, TRUE, BT_TRANSPORT_LE);
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(4);
  fgatt::Reset();
  gatt_init();
  memcpy(kPeer, kPeers[0], BD_ADDR_LEN);
  link_epoch = app_epoch = 0;
  app_prepared = false;
  app_inds = app_confs = 0;
  last_rx_op = 0;
  stale_conn_id = 0;
  tBT_UUID uuid = {};
  uuid.len = LEN_UUID_128;
  uuid.uu.uuid128[0] = 0x42;
  tGATT_CBACK cb = {};
  cb.p_conn_cb = ConnCb;
  cb.p_cmpl_cb = CmplCb;
  cb.p_disc_res_cb = DiscResCb;
  cb.p_disc_cmpl_cb = DiscCmplCb;
  tGATT_IF gatt_if = GATT_Register(&uuid, &cb);
  app_reqs.clear();
  disc = {};
  tGATT_APPL_INFO nv = {nullptr, SrvChgCb};
  GATTS_NVRegister(&nv);
  tBT_UUID app_uuid = uuid;
  app_uuid.uu.uuid128[0] = 0x43;
  cb.p_req_cb = AppReqCb;
  tGATT_IF app_if = GATT_Register(&app_uuid, &cb);
  bool app_registered = true;
  UINT16 app_svc = AppService(app_if, 0x180F);
  GATT_Connect(gatt_if, kPeer, TRUE, BT_TRANSPORT_LE);
  fgatt::g.fixed.pL2CA_FixedConn_Cb(kPeer, TRUE, 0, BT_TRANSPORT_LE);
  UINT16 conn_id = 0, app_conn_id = 0;
  GATT_GetConnIdIfConnected(gatt_if, kPeer, &conn_id, BT_TRANSPORT_LE);
  GATT_GetConnIdIfConnected(app_if, kPeer, &app_conn_id, BT_TRANSPORT_LE);

  zivo::fuzz::Input in(data, size);
  while (!in.Empty()) {
    UINT8 step = in.Byte();
    switch (step % 16) {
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
      case 7: {
        /* The application's open requests stay: it may still answer them, late. */
        UINT16 old_conn_id = conn_id;
        stale_conn_id = app_conn_id;
        NewLink(in.Byte(), gatt_if);
        GATT_GetConnIdIfConnected(gatt_if, kPeer, &conn_id, BT_TRANSPORT_LE);
        GATT_GetConnIdIfConnected(app_if, kPeer, &app_conn_id, BT_TRANSPORT_LE);
        if (old_conn_id != conn_id) {
          tGATT_READ_PARAM rp = {};
          rp.by_handle.handle = 1;
          ZIVO_FUZZ_CHECK(GATTC_Read(old_conn_id, GATT_READ_BY_HANDLE, &rp) ==
                          GATT_ILLEGAL_PARAMETER);
        }
        break;
      }
      case 8:
      case 9:
        AppAnswer(in, app_conn_id);
        break;
      case 10:
        AppValue(in, app_conn_id);
        break;
      case 11: {
        /* The application stops or starts its service, or adds one more (announced by a
         * Service Changed indication to a peer that asked for them). */
        UINT8 what = in.Byte() % 3;
        if (what == 0)
          GATTS_StopService(app_svc);
        else if (what == 1)
          GATTS_StartService(app_if, app_svc, GATT_TRANSPORT_LE_BR_EDR);
        else
          AppService(app_if, U16(in));
        break;
      }
      case 12:
        /* The application leaves (its owner went), or registers again: it takes the same
         * interface number and builds its service anew. */
        if (app_registered) {
          GATT_Deregister(app_if);
          app_registered = false;
        } else {
          app_if = GATT_Register(&app_uuid, &cb);
          app_registered = app_if != 0;
          app_svc = AppService(app_if, 0x180F);
          GATT_GetConnIdIfConnected(app_if, kPeer, &app_conn_id, BT_TRANSPORT_LE);
        }
        app_epoch++;
        app_prepared = false;
        app_inds = app_confs = 0;
        break;
      case 13:
        /* The application starts a client operation on its own connection. */
        if (app_registered)
          ClientOp(in, app_conn_id);
        break;
      case 15:
        /* The link's security: clear or encrypted, with no key, a key or an authenticated
         * one. */
        fgatt::g.sec_flags =
            UINT8(in.Byte() & (GATT_SEC_FLAG_ENCRYPTED | GATT_SEC_FLAG_LKEY_UNAUTHED |
                               GATT_SEC_FLAG_LKEY_AUTHED));
        break;
      default:
        Rx(in.Record(600));
        break;
    }
    CheckSent();
    CheckLinks();
    CheckRequestQueues();
  }
  for (auto &tcb : gatt_cb.tcb)
    if (tcb.in_use)
      gatt_cleanup_upon_disc(tcb.peer_bda, 0x13, tcb.transport);
  GATT_Deregister(gatt_if);
  if (app_registered)
    GATT_Deregister(app_if);
  /* The stack's own GATT service and any database a request built live in pool buffers. */
  fgatt::FreeServer();
  zivo::fake::Reset();
  return 0;
}

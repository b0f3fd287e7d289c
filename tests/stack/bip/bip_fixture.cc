// See bip_fixture.h.
#include "bip_fixture.h"

#include <cstdio>
#include <cstring>
#include <deque>
#include <functional>

#include "fake_gki.h"
#include "obex_pb_scripts.h"
#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/sdp/sdp_int.h"

// Plays everything around the imaging layer so that a test can run it in one thread: the file
// store, the service search, the ports' peer and the owner. A request goes from the layer into a
// fake, the answer comes back through a GOEP_ response or a stored callback, and Run moves the
// resulting messages until none are left. Owner events then wait in `events` for Take. The state
// is global, so SetUp must reset it before each test, and TearDown makes the layer let go of it
// before the nodes are freed.
biptest::SdpReq biptest::sdp;

/* Searches are recorded and left to the test to answer. */
extern "C" BOOLEAN __wrap__Z33SDP_ServiceSearchAttributeRequestPhP17tSDP_DISCOVERY_DBPFvtE(
    UINT8 *, tSDP_DISCOVERY_DB *p_db, tSDP_DISC_CMPL_CB *p_cb) {
  biptest::sdp.asked = true;
  biptest::sdp.count++;
  // Zero stands for a search that did not filter on exactly one UUID.
  biptest::sdp.uuid = p_db->num_uuid_filters == 1 ? p_db->uuid_filters[0].uu.uuid16 : 0;
  biptest::sdp.attrs.assign(p_db->attr_filters, p_db->attr_filters + p_db->num_attr_filters);
  biptest::sdp.p_db = p_db;
  biptest::sdp.p_cb = p_cb;
  // TRUE tells the layer that the search is running. It then waits until the test fills p_db and
  // calls p_cb.
  return TRUE;
}

namespace biptest {

const Bytes kCoverArtTarget = {0x71, 0x63, 0xDD, 0x54, 0x4A, 0x7E, 0x11, 0xE2,
                               0xB4, 0x7C, 0x00, 0x50, 0xC2, 0x49, 0x00, 0x48};
const Bytes kPrintTarget = {0x92, 0x35, 0x33, 0x50, 0x46, 0x08, 0x11, 0xD5,
                            0x84, 0x1A, 0x00, 0x02, 0xA5, 0x32, 0x5B, 0x4E};
const Bytes kRefObjTarget = {0x8E, 0x61, 0xF9, 0x5D, 0x1A, 0x79, 0x11, 0xD4,
                             0x8E, 0xA4, 0x00, 0x80, 0x5F, 0x9B, 0x98, 0x34};

FakeFs fs;
std::vector<Ev> BipFixture::events;
std::function<void(const Ev &)> BipFixture::on_event;

namespace {

// Each node has its own heap buffer, which stays put as the deque grows, so the raw pointers
// between nodes hold until TearDown clears them.
std::deque<std::vector<uint8_t>> g_nodes;

void FsOpen(const UINT8 *p_name, UINT16 flags, UINT32, UINT16 event_id, UINT8) {
  std::string name = (const char *)p_name;
  fs.opens.push_back({name, flags});
  bool exists = fs.files.count(name) != 0;
  // Without flag 0x0100 a missing file is an error, reported with descriptor -1; with it the file
  // is created empty. Flag 0x1000 empties a file that exists, so the size reported below is then
  // 0.
  if (!exists && !(flags & 0x0100)) {
    GOEP_OpenRsp(-1, GOEP_FAIL, 0, event_id);
    return;
  }
  if (flags & 0x1000 || !exists)
    fs.files[name].clear();
  int fd = fs.next_fd++;
  fs.fds[fd] = {name, 0};
  GOEP_OpenRsp(fd, GOEP_OK, (UINT32)fs.files[name].size(), event_id);
}

void FsClose(tGOEP_FD fd, UINT8) {
  fs.closed.push_back(fd);
  fs.fds.erase(fd);
}

// The descriptor is looked up when the read is answered, not when it was asked for. A deferred
// read whose file has been closed meanwhile therefore fails without touching the caller's buffer.
void DoRead(const FakeFs::Pending &r) {
  auto it = fs.fds.find(r.fd);
  if (it == fs.fds.end() || fs.fail_read) {
    GOEP_ReadRsp(r.fd, GOEP_FAIL, 0, r.evt);
    return;
  }
  Bytes &f = fs.files[it->second.name];
  // A seek may leave the position beyond the end; the test keeps the unsigned subtraction from
  // wrapping.
  size_t left = f.size() > it->second.pos ? f.size() - it->second.pos : 0;
  size_t n = std::min(left, (size_t)r.size);
  memcpy(r.p, f.data() + it->second.pos, n);
  it->second.pos += n;
  // With 100 bytes in the file, a read of 40 at position 80 gives 20 bytes and GOEP_EOF. A read
  // that ends exactly at byte 100 gives GOEP_OK, and the next one gives 0 bytes and GOEP_EOF.
  GOEP_ReadRsp(r.fd, n < (size_t)r.size ? GOEP_EOF : GOEP_OK, (UINT16)n, r.evt);
}

void FsRead(tGOEP_FD fd, void *p_data, INT16 size, UINT16 event_id, UINT8) {
  FakeFs::Pending r = {fd, (UINT8 *)p_data, size, event_id};
  if (fs.defer_read)
    fs.reads.push_back(r);
  else
    DoRead(r);
}

void FsWrite(tGOEP_FD fd, const void *p_data, INT16 size, UINT16 event_id, UINT8) {
  auto it = fs.fds.find(fd);
  if (it == fs.fds.end()) {
    GOEP_WriteRsp(fd, GOEP_FAIL, event_id);
    return;
  }
  Bytes &f = fs.files[it->second.name];
  // Writes append whatever the descriptor's position is, and do not move it.
  f.insert(f.end(), (const UINT8 *)p_data, (const UINT8 *)p_data + size);
  GOEP_WriteRsp(fd, GOEP_OK, event_id);
}

/* As a file system's seek: a negative offset fails and leaves the position. */
void FsSeek(tGOEP_FD fd, INT32 offset, INT16, UINT8) {
  fs.seeks.push_back({fd, offset});
  auto it = fs.fds.find(fd);
  if (it != fs.fds.end() && offset >= 0)
    it->second.pos = (size_t)offset;
}

// The type sits in the top four bits and the length in the low twelve, so a length of 4096 or more
// would spill into the type. The spare bytes leave room for a value longer than the struct's own
// field.
tSDP_DISC_ATTR *Node(UINT16 id, UINT8 type, UINT16 len) {
  g_nodes.emplace_back(sizeof(tSDP_DISC_ATTR) + len + 8, 0);
  tSDP_DISC_ATTR *p = (tSDP_DISC_ATTR *)g_nodes.back().data();
  p->attr_id = id;
  p->attr_len_type = (UINT16)((type << 12) | len);
  return p;
}

tSDP_DISC_ATTR *Uint(UINT16 id, UINT32 v, UINT8 len) {
  tSDP_DISC_ATTR *p = Node(id, UINT_DESC_TYPE, len);
  if (len == 1)
    p->attr_value.v.u8 = (UINT8)v;
  else if (len == 2)
    p->attr_value.v.u16 = (UINT16)v;
  else
    p->attr_value.v.u32 = v;
  return p;
}

tSDP_DISC_ATTR *Uuid(UINT16 uuid) {
  tSDP_DISC_ATTR *p = Node(0, UUID_DESC_TYPE, 2);
  p->attr_value.v.u16 = uuid;
  return p;
}

// Links the nodes through their single next pointer, so a node can belong to one sequence only.
// The last one keeps the null from its zeroed buffer.
tSDP_DISC_ATTR *Seq(UINT16 id, std::vector<tSDP_DISC_ATTR *> subs) {
  tSDP_DISC_ATTR *p = Node(id, DATA_ELE_SEQ_DESC_TYPE, 0);
  for (size_t i = 0; i + 1 < subs.size(); i++)
    subs[i]->p_next_attr = subs[i + 1];
  p->attr_value.v.p_sub_attr = subs.empty() ? nullptr : subs[0];
  return p;
}

}  // namespace

void AnswerRead() {
  std::vector<FakeFs::Pending> rs;
  // The queue is emptied first, so a read queued during the answers waits for the next call and
  // does not disturb the loop.
  rs.swap(fs.reads);
  for (const FakeFs::Pending &r : rs)
    DoRead(r);
}

void AddDiscRecord(tSDP_DISCOVERY_DB *p_db, UINT16 cls, UINT8 scn, UINT16 version,
                   const std::vector<DiscAttr> &attrs) {
  g_nodes.emplace_back(sizeof(tSDP_DISC_REC), 0);
  tSDP_DISC_REC *p_rec = (tSDP_DISC_REC *)g_nodes.back().data();
  std::vector<tSDP_DISC_ATTR *> list;
  list.push_back(Seq(0x0001, {Uuid(cls)}));
  // The protocol list stacks L2CAP, RFCOMM with its channel, and OBEX. Channel 0 leaves the whole
  // list out, as version 0 does the profile list below.
  if (scn != 0)
    list.push_back(Seq(0x0004, {Seq(0, {Uuid(0x0100)}), Seq(0, {Uuid(0x0003), Uint(0, scn, 1)}),
                                Seq(0, {Uuid(0x0008)})}));
  if (version != 0)
    list.push_back(Seq(0x0009, {Seq(0, {Uuid(0x111A), Uint(0, version, 2)})}));
  for (const DiscAttr &a : attrs) {
    if (a.type == UINT_DESC_TYPE) {
      // The width follows the attribute: one byte for 0x0310, four for 0x0312, two for the others,
      // such as a PSM in 0x0200.
      UINT8 len = a.id == 0x0310 ? 1 : (a.id == 0x0312 ? 4 : 2);
      list.push_back(Uint(a.id, a.value, len));
    } else {
      tSDP_DISC_ATTR *p =
          Node(a.id, a.id == 0x0003 ? UUID_DESC_TYPE : UINT_DESC_TYPE, (UINT16)a.bytes.size());
      memcpy(p->attr_value.v.array, a.bytes.data(), a.bytes.size());
      list.push_back(p);
    }
  }
  for (size_t i = 0; i + 1 < list.size(); i++)
    list[i]->p_next_attr = list[i + 1];
  p_rec->p_first_attr = list[0];
  // Records go in at the head, so the last one added is found first.
  p_rec->p_next_rec = p_db->p_first_rec;
  p_db->p_first_rec = p_rec;
}

void BipFixture::SetUp() {
  zivo::fake::Reset();
  zivo::fake::SetCurrentTask(BTU_TASK);
  memset(&btu_cb.timer_queue, 0, sizeof(btu_cb.timer_queue));
  memset(btm_cb.btm_scn, 0, sizeof(btm_cb.btm_scn));
  obxtest::ResetPorts();
  OBX_Init();
  sdp_init();
  bta_sys_init();
  GOEP_Init();
  BIP_Init();
  BTA_BicInit();
  memset(&bta_bis_cb, 0, sizeof(bta_bis_cb));
  BIP_SetFsCbacks(FsOpen, FsClose, FsRead, FsWrite, FsSeek);
  fs = FakeFs();
  sdp = SdpReq();
  events.clear();
  on_event = nullptr;
}

void BipFixture::TearDown() {
  // The hook usually captures locals of the test body, which are gone by now, while the steps
  // below still raise events.
  on_event = nullptr;
  /* the links go, so the engine and the layer let go of what they hold */
  for (int i = 0; i < MAX_RFC_PORTS; i++) {
    obxtest::FakePort &fp = obxtest::ports.port[i];
    if (fp.in_use && fp.mgmt_cb != nullptr && !fp.server_removed) {
      fp.mgmt_cb(PORT_CLOSED, (UINT16)(i + 1));
      Run();
    }
  }
  /* an outgoing channel still opening goes too */
  for (size_t i = 0; i < obxtest::l2c.connect_reqs.size(); i++) {
    uint16_t psm = obxtest::l2c.connect_reqs[i].first;
    if (obxtest::l2c.appls.count(psm) != 0 &&
        obxtest::l2c.appls[psm].pL2CA_DisconnectInd_Cb != nullptr) {
      obxtest::l2c.appls[psm].pL2CA_DisconnectInd_Cb((UINT16)(0x40 + i), FALSE);
      Run();
    }
  }
  /* a search still running ends */
  if (bip_cb.p_db != nullptr && sdp.p_cb != nullptr) {
    sdp.p_cb(SDP_CANCEL);
    Run();
  }
  AnswerRead();
  Run();
  g_nodes.clear();
  zivo::fake::Reset();
}

void BipFixture::Run() {
  for (;;) {
    // Counted before RunStack, which takes the messages out. Handling mailbox 2 can post to
    // mailbox 0 again, so the loop ends only after a pass that found both empty.
    bool moved = zivo::fake::MboxCount(BTU_TASK, TASK_MBOX_0) != 0;
    obxtest::RunStack();
    while (BT_HDR *p = zivo::fake::ReadMbox(BTU_TASK, TASK_MBOX_2)) {
      moved = true;
      bta_sys_event(p);
    }
    if (!moved)
      return;
  }
}

uint16_t BipFixture::SrPort(const tBIP_CH_SRVR_CBLK &cb) {
  tOBX_SR_SESS_CB *p_scb = obx_sr_get_scb(cb.o_hdl);
  return p_scb != nullptr ? p_scb->ll_cb.port.port_handle : 0;
}

uint16_t BipFixture::ClPort(const tBIP_CH_CLNT_CBLK &cb) {
  tOBX_CL_CB *p = obx_cl_get_cb(cb.o_hdl);
  return p != nullptr ? p->ll_cb.port.port_handle : 0;
}

std::vector<Bytes> BipFixture::Written(uint16_t port) {
  // The port holds a byte stream, so packets are cut from it by their own lengths. An incomplete
  // packet at the end is dropped with the assembler.
  obxpeer::Assembler a;
  a.Feed(obxtest::Port(port).written);
  obxtest::Port(port).written.clear();
  std::vector<Bytes> out;
  while (auto p = a.Next())
    out.push_back(*p);
  return out;
}

std::vector<Bytes> BipFixture::Send(uint16_t port, const Bytes &pkt) {
  obxtest::Port(port).written.clear();
  obxtest::PeerSends(port, pkt);
  Run();
  return Written(port);
}

std::vector<Ev> BipFixture::Take(UINT8 evt) {
  std::vector<Ev> out, rest;
  for (const Ev &e : events)
    (e.evt == evt ? out : rest).push_back(e);
  events = rest;
  return out;
}

void BipFixture::Record(tBIP_CCB_HANDLE inst, UINT8 evt, void *p, tBIP_STATUS status) {
  Ev e;
  e.inst = inst;
  e.evt = evt;
  e.status = status;
  e.has_data = p != nullptr;
  e.p = p;
  if (p != nullptr && (evt == 3 || (evt == 6 && status != 0)))
    e.text = (const char *)p;
  // The hook runs while the data is still valid and before the event is stored, so it must copy
  // what it needs and will not find this event in `events`.
  if (on_event)
    on_event(e);
  e.p = nullptr;
  events.push_back(e);
}

bool XmlWellFormed(const std::string &doc) {
  return obxpeer::XmlWellFormed(doc);
}

}  // namespace biptest

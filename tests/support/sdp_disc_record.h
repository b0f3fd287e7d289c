/* A record of a remote service as the SDP client stores it in a discovery database, built
 * for tests of the modules that walk the records of a search: the service class, the RFCOMM
 * channel in the protocol list, the profile version, unsigned-integer attributes and lists of
 * protocol descriptors. */
#ifndef ZIVO_TESTS_SUPPORT_SDP_DISC_RECORD_H
#define ZIVO_TESTS_SUPPORT_SDP_DISC_RECORD_H

#include <cstring>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "stack/sdp/sdp_api.h"

namespace sdptest {

/* Elements a peer may send where a record should hold an unsigned integer: each of another type
 * or size. Read as the integer it should be, each gives another member of the node: the value's
 * bytes for a text, a UUID, a signed or a longer number, the pointer for a sequence. */
enum class Wrong { kText, kUuid, kSigned, kOtherSize, kBoolean, kSequence };
struct WrongForm {
  const char *what;
  Wrong form;
};
inline constexpr WrongForm kWrongForms[] = {
    {"text", Wrong::kText},
    {"UUID", Wrong::kUuid},
    {"signed integer", Wrong::kSigned},
    {"unsigned integer of another size", Wrong::kOtherSize},
    {"boolean", Wrong::kBoolean},
    {"sequence holding the number", Wrong::kSequence},
};

/* Makes `a` the wrong-typed form of an unsigned integer of `len` bytes (1, 2 or 4) holding
 * `value`: a misreading takes `value` (or its low part), or for a sequence the address of
 * `sub`, which becomes the number the sequence holds. */
inline void FillWrong(tSDP_DISC_ATTR *a, tSDP_DISC_ATTR *sub, Wrong form, uint16_t len,
                      uint32_t value) {
  UINT16 id = a->attr_id;
  memset(a, 0, sizeof(*a));
  a->attr_id = id;
  uint8_t type = UINT_DESC_TYPE;
  switch (form) {
    case Wrong::kText:
      type = TEXT_STR_DESC_TYPE;
      break;
    case Wrong::kUuid:
      type = UUID_DESC_TYPE;
      len = 2;
      break;
    case Wrong::kSigned:
      type = TWO_COMP_INT_DESC_TYPE;
      break;
    case Wrong::kOtherSize:
      len = len == 4 ? 2 : 4;
      break;
    case Wrong::kBoolean:
      type = BOOLEAN_DESC_TYPE;
      len = 1;
      break;
    case Wrong::kSequence:
      memset(sub, 0, sizeof(*sub));
      sub->attr_len_type = (UINT16)((UINT_DESC_TYPE << 12) | len);
      sub->attr_value.v.u32 = value;
      a->attr_len_type = (UINT16)((DATA_ELE_SEQ_DESC_TYPE << 12) | (2 + len));
      a->attr_value.v.p_sub_attr = sub;
      return;
  }
  a->attr_len_type = (UINT16)((type << 12) | len);
  /* Stored as the client stores it: a number in its member, a text's bytes in the array. */
  if (form == Wrong::kText)
    memcpy(a->attr_value.v.array, &value, len);
  else if (len == 1)
    a->attr_value.v.u8 = (UINT8)value;
  else if (len == 2)
    a->attr_value.v.u16 = (UINT16)value;
  else
    a->attr_value.v.u32 = value;
}

class DiscRecord {
 public:
  /* `uints`: attribute id, byte length (1, 2 or 4), value. */
  DiscRecord(uint16_t service, std::optional<uint8_t> scn, uint16_t profile,
             std::optional<uint16_t> version,
             std::vector<std::pair<uint16_t, std::pair<uint16_t, uint32_t>>> uints = {}) {
    tSDP_DISC_ATTR *last = Seq(0x0001, {Uuid(service)});
    rec_.p_first_attr = last;
    if (scn) {
      tSDP_DISC_ATTR *l2 = Seq(0, {Uuid(0x0100)});
      l2->p_next_attr = Seq(0, {Uuid(0x0003), Uint(1, *scn)});
      tSDP_DISC_ATTR *pl = Node(0x0004, DATA_ELE_SEQ_DESC_TYPE, 0);
      pl->attr_value.v.p_sub_attr = l2;
      last = last->p_next_attr = pl;
    }
    if (version) {
      tSDP_DISC_ATTR *pdl = Node(0x0009, DATA_ELE_SEQ_DESC_TYPE, 0);
      pdl->attr_value.v.p_sub_attr = Seq(0, {Uuid(profile), Uint(2, *version)});
      last = last->p_next_attr = pdl;
    }
    for (auto &u : uints) {
      tSDP_DISC_ATTR *a = Uint(u.second.first, u.second.second);
      a->attr_id = u.first;
      last = last->p_next_attr = a;
    }
  }
  DiscRecord(const DiscRecord &) = delete;
  tSDP_DISC_REC *rec() { return &rec_; }

  /* Adds attribute `id` holding a sequence of protocol descriptor lists, each a sequence of
   * descriptors {protocol UUID, and a 2-byte parameter when given}, as the additional protocol
   * descriptor lists (0x000D) are stored. */
  struct Desc {
    uint16_t uuid;
    std::optional<uint16_t> param;
  };
  void AddProtocolLists(uint16_t id, const std::vector<std::vector<Desc>> &lists) {
    std::vector<tSDP_DISC_ATTR *> seqs;
    for (const std::vector<Desc> &list : lists) {
      std::vector<tSDP_DISC_ATTR *> descs;
      for (const Desc &d : list) {
        std::vector<tSDP_DISC_ATTR *> items = {Uuid(d.uuid)};
        if (d.param)
          items.push_back(Uint(2, *d.param));
        descs.push_back(Seq(0, items));
      }
      seqs.push_back(Seq(0, descs));
    }
    tSDP_DISC_ATTR *a = Seq(id, seqs);
    tSDP_DISC_ATTR *last = rec_.p_first_attr;
    while (last->p_next_attr != nullptr)
      last = last->p_next_attr;
    last->p_next_attr = a;
  }

  /* Adds attribute `id` in a wrong-typed form of an unsigned integer of `len` bytes. */
  void AddWrong(uint16_t id, Wrong form, uint16_t len, uint32_t value) {
    tSDP_DISC_ATTR *a = Node(id, UINT_DESC_TYPE, len);
    FillWrong(a, Node(0, UINT_DESC_TYPE, len), form, len, value);
    tSDP_DISC_ATTR *last = rec_.p_first_attr;
    while (last->p_next_attr != nullptr)
      last = last->p_next_attr;
    last->p_next_attr = a;
  }

  /* Chains the records into the database as a search's result. */
  static void Fill(tSDP_DISCOVERY_DB *p_db, std::vector<DiscRecord *> recs) {
    tSDP_DISC_REC *prev = nullptr;
    p_db->p_first_rec = nullptr;
    for (DiscRecord *r : recs) {
      r->rec()->p_next_rec = nullptr;
      if (prev == nullptr)
        p_db->p_first_rec = r->rec();
      else
        prev->p_next_rec = r->rec();
      prev = r->rec();
    }
  }

 private:
  tSDP_DISC_ATTR *Node(uint16_t id, uint8_t type, uint16_t len) {
    nodes_.emplace_back();
    tSDP_DISC_ATTR *a = &nodes_.back();
    memset(a, 0, sizeof(*a));
    a->attr_id = id;
    a->attr_len_type = (UINT16)((type << 12) | len);
    return a;
  }
  tSDP_DISC_ATTR *Uuid(uint16_t u) {
    tSDP_DISC_ATTR *a = Node(0, UUID_DESC_TYPE, 2);
    a->attr_value.v.u16 = u;
    return a;
  }
  tSDP_DISC_ATTR *Uint(uint16_t len, uint32_t v) {
    tSDP_DISC_ATTR *a = Node(0, UINT_DESC_TYPE, len);
    if (len == 1)
      a->attr_value.v.u8 = (UINT8)v;
    else if (len == 2)
      a->attr_value.v.u16 = (UINT16)v;
    else
      a->attr_value.v.u32 = v;
    return a;
  }
  tSDP_DISC_ATTR *Seq(uint16_t id, std::vector<tSDP_DISC_ATTR *> items) {
    tSDP_DISC_ATTR *s = Node(id, DATA_ELE_SEQ_DESC_TYPE, 0);
    for (size_t i = 0; i + 1 < items.size(); i++)
      items[i]->p_next_attr = items[i + 1];
    s->attr_value.v.p_sub_attr = items.empty() ? nullptr : items[0];
    return s;
  }
  tSDP_DISC_REC rec_{};
  std::deque<tSDP_DISC_ATTR> nodes_;
};

}  // namespace sdptest

#endif

// The XML parsers on a peer's listing: the input chooses the parser (folder listing, vCard
// listing, or the event parser alone with a callback that refuses now and then), the chunk
// sizes and the destination rooms, then gives the document. Every chunk is an exactly sized
// copy, so a read past it is caught; names must land inside the destination, terminated.
#include <cstring>
#include <memory>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "stack/xml/xml_flp_api.h"
#include "stack/xml/xml_pars_api.h"
#include "stack/xml/xml_vlist_api.h"

namespace {

struct RawUser {
  zivo::fuzz::Input *in;
};

BOOLEAN RawCback(tXML_EVENT event, void *p_data, void *p_usr) {
  RawUser *u = (RawUser *)p_usr;
  tXML_MEVT_DATA *d = (tXML_MEVT_DATA *)p_data;
  /* touch what the event points to */
  volatile UINT8 sink = 0;
  if (event == XML_ATTRIBUTE)
    for (UINT16 i = 0; i < d->attr.value.len; i++)
      sink = (UINT8)(sink + d->attr.value.p[i]);
  if (event == XML_TAG)
    for (UINT16 i = 0; i < d->tag.name.len; i++)
      sink = (UINT8)(sink + d->tag.name.p[i]);
  (void)sink;
  return (u->in->Byte() & 0x0F) != 0;
}

bool InDst(const UINT8 *p, UINT16 len, const UINT8 *dst, size_t size) {
  return p >= dst && p + len < dst + size && p[len] == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fuzz::Input in(data, size);
  UINT8 mode = in.Byte() % 3;
  UINT8 cut = in.Byte();
  UINT16 room = (UINT16)(16 + in.Byte() * 4);
  zivo::fuzz::Bytes doc = in.Rest();
  zivo::fuzz::Input choices(data, size);
  size_t chunk = cut == 0 ? doc.size() : cut;
  auto flp = std::make_unique<tXML_FOLDER_PARSER>();
  auto vlp = std::make_unique<tXML_VLIST_PARSER>();
  std::unique_ptr<tXML_FOLDER_ENTRY[]> fent(new tXML_FOLDER_ENTRY[8]);
  std::unique_ptr<tXML_VLIST_ENTRY[]> vent(new tXML_VLIST_ENTRY[8]);
  tXML_MUL_STATE st;
  UINT8 work[XML_CARRY_SIZE];
  RawUser user{&choices};
  if (mode == 0)
    XML_FolderInit(flp.get(), fent.get(), 8);
  else if (mode == 1)
    XML_VlistInit(vlp.get(), vent.get(), 8);
  else {
    XML_InitPars(&st, RawCback, &user);
    st.last_bfr.p = work;
    st.last_bfr.len = sizeof(work);
  }
  for (size_t off = 0; off < doc.size(); off += chunk) {
    size_t n = std::min(chunk, doc.size() - off);
    std::unique_ptr<UINT8[]> exact(new UINT8[n]);
    memcpy(exact.get(), doc.data() + off, n);
    if (mode == 2) {
      tXML_OS os = {exact.get(), exact.get(), exact.get() + n};
      for (int i = 0; i < 4 && XML_MulParse(&st, &os) == XML_NO_PROP; i++) {
      }
      continue;
    }
    /* a destination that may fill: the same chunk again with a fresh one */
    for (int round = 0; round < 64; round++) {
      std::unique_ptr<UINT8[]> dst(new UINT8[room]);
      UINT16 left = room, entries = 0;
      UINT8 res;
      if (mode == 0) {
        res = XML_FolderParse(flp.get(), exact.get(), (UINT16)n, dst.get(), &left, &entries);
        ZIVO_FUZZ_CHECK(entries <= 8);
        for (UINT16 i = 0; i < entries; i++)
          if (fent[i].data >= dst.get() && fent[i].data < dst.get() + room)
            ZIVO_FUZZ_CHECK(InDst(fent[i].data, fent[i].len, dst.get(), room));
        flp->xml_user_data.current_entry = 0;
      } else {
        res = XML_VlistParse(vlp.get(), exact.get(), (UINT16)n, dst.get(), &left, &entries);
        ZIVO_FUZZ_CHECK(entries <= 8);
        for (UINT16 i = 0; i < entries; i++) {
          if (vent[i].handle >= dst.get() && vent[i].handle < dst.get() + room)
            ZIVO_FUZZ_CHECK(InDst(vent[i].handle, vent[i].handle_len, dst.get(), room));
          if (vent[i].name >= dst.get() && vent[i].name < dst.get() + room)
            ZIVO_FUZZ_CHECK(InDst(vent[i].name, vent[i].name_len, dst.get(), room));
        }
        vlp->xml_user_data.current_entry = 0;
      }
      ZIVO_FUZZ_CHECK(left <= room);
      if (res != XML_FOLDER_DST_NO_RES)
        break;
    }
  }
  /* an unfinished parse is discarded */
  if (mode == 0)
    XML_FolderParse(flp.get(), NULL, 0, NULL, NULL, NULL);
  else if (mode == 1)
    XML_VlistParse(vlp.get(), NULL, 0, NULL, NULL, NULL);
  return 0;
}

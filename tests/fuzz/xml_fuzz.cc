// The XML parsers on a peer's listing. The first byte chooses the parser and how the document
// is made: the folder- or vCard-listing parser on the input's bytes as they are (0, 1), the
// event parser alone with a callback that refuses now and then (2), or the listing parsers on
// a well-formed listing built from the input (3 folder, 4 vCard): names of any bytes, with
// references (quotes and ampersands among them), either quote, empty or content elements. The
// second byte seeds the cut points (0: none), the third the destination room. Every chunk is an
// exactly sized copy, so a read past it is caught, and names must land inside the destination,
// terminated. A listing is parsed once whole and once cut: both must give the same entries (a
// listing whose statements may be too long to carry is only parsed), and a built one ends.
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fake_gki.h"
#include "fuzz_input.h"
#include "stack/xml/xml_flp_api.h"
#include "stack/xml/xml_pars_api.h"
#include "stack/xml/xml_vlist_api.h"

namespace {

using zivo::fuzz::Bytes;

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

/* UTF-8 of a code point below 0x10000. */
std::string Utf8(unsigned cp) {
  std::string u;
  if (cp < 0x80) {
    u += (char)cp;
  } else if (cp < 0x800) {
    u += (char)(0xC0 | cp >> 6);
    u += (char)(0x80 | (cp & 0x3F));
  } else {
    u += (char)(0xE0 | cp >> 12);
    u += (char)(0x80 | ((cp >> 6) & 0x3F));
    u += (char)(0x80 | (cp & 0x3F));
  }
  return u;
}

/* A listing from the input: entries of either kind, names and handles from its bytes; with
 * the entries it holds, as the parsers give them when the destination holds each whole. */
std::string BuildListing(bool vcard, zivo::fuzz::Input &in, std::vector<std::string> *p_want) {
  static const struct {
    const char *ref;
    unsigned cp;
  } kRefs[] = {{"&quot;", '"'}, {"&apos;", '\''}, {"&amp;", '&'},      {"&lt;", '<'},
               {"&gt;", '>'},   {"&#65;", 'A'},   {"&#x263A;", 0x263A}};
  std::string doc = vcard ? "<?xml version=\"1.0\"?>\n<vCard-listing version=\"1.0\">\n"
                          : "<?xml version=\"1.0\"?>\n<folder-listing version=\"1.0\">\n";
  for (int n = 0; n < 200 && !in.Empty(); n++) {
    UINT8 how = in.Byte();
    char q = (how & 1) ? '\'' : '"';
    /* at most `max` characters as written, so that every tag fits the carry buffer */
    auto text = [&](size_t max, std::string *p_value) {
      Bytes raw = in.Record(max);
      std::string t;
      for (UINT8 c : raw) {
        if (t.size() + 8 > max)
          break;
        if (c >= 0xF9) {
          t += kRefs[c - 0xF9].ref;
          *p_value += Utf8(kRefs[c - 0xF9].cp);
        } else if (c == '<' || c == '&' || c == (UINT8)q || c < 0x20 || c >= 0x80) {
          unsigned cp = c < 0x20 ? 'a' + c % 26 : c;
          t += "&#" + std::to_string(cp) + ";";
          *p_value += Utf8(cp);
        } else {
          t += (char)c;
          *p_value += (char)c;
        }
      }
      return t;
    };
    std::string tag, name, handle;
    if (vcard) {
      tag = std::string("<card handle=") + q + text(100, &handle) + q;
      tag += std::string(" name=") + q + text(150, &name) + q;
      p_want->push_back(handle + "|" + name);
    } else if ((how & 6) == 6) {
      doc += "<parent-folder/>\n";
      p_want->push_back("..|0|0|0");
      continue;
    } else {
      bool folder = (how & 2) != 0;
      tag = std::string(folder ? "<folder" : "<file") + " name=" + q + text(150, &name) + q +
            " size=" + q + std::to_string(how * 37) + q + " user-perm=" + q +
            ((how & 8) ? "RW" : "R") + q;
      p_want->push_back(name + "|" + std::to_string(how * 37) + "|" + (folder ? "0" : "1") + "|" +
                        ((how & 8) ? "3" : "1"));
    }
    std::string elem = vcard ? "card" : (how & 2) ? "folder" : "file";
    doc += tag + ((how & 0x10) ? "></" + elem + ">\n" : "/>\n");
  }
  doc += vcard ? "</vCard-listing>\n" : "</folder-listing>\n";
  return doc;
}

/* What a listing parse gave: each entry's texts and numbers, and whether the root closed. */
struct Outcome {
  std::vector<std::string> entries;
  bool ended = false;
  bool operator==(const Outcome &o) const { return entries == o.entries && ended == o.ended; }
};

/* Parses `doc` in chunks of the given sizes (the rest as one when they run out) into
 * destinations of `room` bytes. */
Outcome ParseListing(bool vcard, const std::string &doc, const std::vector<size_t> &cuts,
                     UINT16 room) {
  const UINT16 kMax = 1024;
  auto flp = std::make_unique<tXML_FOLDER_PARSER>();
  auto vlp = std::make_unique<tXML_VLIST_PARSER>();
  std::unique_ptr<tXML_FOLDER_ENTRY[]> fent(new tXML_FOLDER_ENTRY[kMax]);
  std::unique_ptr<tXML_VLIST_ENTRY[]> vent(new tXML_VLIST_ENTRY[kMax]);
  if (vcard)
    XML_VlistInit(vlp.get(), vent.get(), kMax);
  else
    XML_FolderInit(flp.get(), fent.get(), kMax);
  Outcome out;
  size_t off = 0, k = 0;
  while (off < doc.size()) {
    size_t n = k < cuts.size() ? cuts[k++] : doc.size() - off;
    n = std::min(n, doc.size() - off);
    std::unique_ptr<UINT8[]> exact(new UINT8[n]);
    memcpy(exact.get(), doc.data() + off, n);
    off += n;
    /* a destination that fills: the same chunk again with a fresh one, until it is taken */
    for (;;) {
      std::unique_ptr<UINT8[]> dst(new UINT8[room]);
      UINT16 left = room, entries = 0;
      UINT8 res;
      if (!vcard) {
        res = XML_FolderParse(flp.get(), exact.get(), (UINT16)n, dst.get(), &left, &entries);
        ZIVO_FUZZ_CHECK(entries <= kMax);
        for (UINT16 i = 0; i < entries; i++) {
          const tXML_FOLDER_ENTRY &e = fent[i];
          ZIVO_FUZZ_CHECK(InDst(e.data, e.len, dst.get(), room));
          out.entries.push_back(std::string((const char *)e.data, e.len) + "|" +
                                std::to_string(e.size) + "|" + std::to_string(e.type) + "|" +
                                std::to_string(e.user_perm));
        }
        flp->xml_user_data.current_entry = 0;
      } else {
        res = XML_VlistParse(vlp.get(), exact.get(), (UINT16)n, dst.get(), &left, &entries);
        ZIVO_FUZZ_CHECK(entries <= kMax);
        for (UINT16 i = 0; i < entries; i++) {
          const tXML_VLIST_ENTRY &e = vent[i];
          ZIVO_FUZZ_CHECK(InDst(e.handle, e.handle_len, dst.get(), room));
          ZIVO_FUZZ_CHECK(InDst(e.name, e.name_len, dst.get(), room));
          out.entries.push_back(std::string((const char *)e.handle, e.handle_len) + "|" +
                                std::string((const char *)e.name, e.name_len));
        }
        vlp->xml_user_data.current_entry = 0;
      }
      ZIVO_FUZZ_CHECK(left <= room);
      if (res == XML_FOLDER_END_LIST)
        out.ended = true;
      if (res != XML_FOLDER_DST_NO_RES)
        break;
      /* every destination takes at least one entry: nothing waits for ever */
      ZIVO_FUZZ_CHECK(entries != 0);
    }
  }
  /* an unfinished parse is discarded */
  if (vcard)
    XML_VlistParse(vlp.get(), NULL, 0, NULL, NULL, NULL);
  else
    XML_FolderParse(flp.get(), NULL, 0, NULL, NULL, NULL);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  zivo::fake::Reset();
  zivo::fuzz::Input in(data, size);
  UINT8 mode = in.Byte() % 5;
  UINT8 cut = in.Byte();
  UINT16 room = (UINT16)(16 + in.Byte() * 4);
  /* cut points from the seed: pieces of 1 to 255 bytes */
  std::vector<size_t> cuts;
  for (UINT32 x = cut, i = 0; cut != 0 && i < 4096; i++) {
    x = x * 1103515245u + 12345u;
    cuts.push_back(1 + (x >> 16) % 255);
  }
  if (mode == 2) {
    zivo::fuzz::Bytes doc = in.Rest();
    zivo::fuzz::Input choices(data, size);
    RawUser user{&choices};
    tXML_MUL_STATE st;
    UINT8 work[XML_CARRY_SIZE];
    XML_InitPars(&st, RawCback, &user);
    st.last_bfr.p = work;
    st.last_bfr.len = sizeof(work);
    size_t off = 0, k = 0;
    while (off < doc.size()) {
      size_t n = std::min(k < cuts.size() ? cuts[k++] : doc.size(), doc.size() - off);
      std::unique_ptr<UINT8[]> exact(new UINT8[n]);
      memcpy(exact.get(), doc.data() + off, n);
      off += n;
      tXML_OS os = {exact.get(), exact.get(), exact.get() + n};
      for (int i = 0; i < 4 && XML_MulParse(&st, &os) == XML_NO_PROP; i++) {
      }
    }
    return 0;
  }
  bool vcard = mode == 1 || mode == 4;
  std::string doc;
  std::vector<std::string> want;
  if (mode >= 3) {
    doc = BuildListing(vcard, in, &want);
  } else {
    zivo::fuzz::Bytes rest = in.Rest();
    doc.assign(rest.begin(), rest.end());
  }
  if (doc.empty() || doc.size() > 0xFFFF)
    return 0;
  Outcome whole = ParseListing(vcard, doc, {}, room);
  Outcome pieces = ParseListing(vcard, doc, cuts, room);
  /* a statement longer than the carry buffer is lost when cut: compared are listings whose
   * statements all fit */
  if (mode >= 3 || doc.size() < XML_CARRY_SIZE - 32) {
    if (!(whole.entries == pieces.entries)) {
      fprintf(stderr, "whole %zu entries, cut %zu\n", whole.entries.size(), pieces.entries.size());
      for (size_t i = 0; i < std::max(whole.entries.size(), pieces.entries.size()); i++)
        fprintf(stderr, "  [%s] [%s]\n", i < whole.entries.size() ? whole.entries[i].c_str() : "",
                i < pieces.entries.size() ? pieces.entries[i].c_str() : "");
    }
    ZIVO_FUZZ_CHECK(whole.entries == pieces.entries);
  }
  if (mode >= 3) {
    ZIVO_FUZZ_CHECK(whole.ended);
    ZIVO_FUZZ_CHECK(pieces.ended);
    /* a destination that holds every entry whole gives them as they were built */
    if (room >= 260)
      ZIVO_FUZZ_CHECK(whole.entries == want);
  }
  return 0;
}

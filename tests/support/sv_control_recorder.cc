/* See sv_control_recorder.h. */
#include "sv_control_recorder.h"

namespace zivo::fake {

std::vector<SvSent> sv_sent;
std::vector<SvForwarded> sv_forwarded;

void SvRecorderReset() {
  sv_sent.clear();
  sv_forwarded.clear();
}

// Scans the whole record, so a later match overwrites an earlier one. Callers pass the request's
// id and the reply flag is added here. The status is read low byte first: data 02 01 gives 0x0102.
// Replies shorter than two bytes are skipped.
int SvReply(tZIVO_CLIENT_NB client, UINT16 id) {
  int status = -1;
  for (const SvSent &s : sv_sent)
    if (s.conn == zivo_sv_client_conn_id(client) && s.id == (id | ZIVO_MSGID_REPLY) &&
        s.data.size() >= 2)
      status = s.data[0] | s.data[1] << 8;
  return status;
}

bool SvGotEvent(tZIVO_CLIENT_NB client, UINT16 id) {
  for (const SvSent &s : sv_sent)
    if (s.conn == zivo_sv_client_conn_id(client) && s.id == (id | ZIVO_MSGID_EVENT))
      return true;
  return false;
}

bool SvDeliver(tZIVO_MODULE_ID module, void (*p_hdlr)(UINT16 event, void *p_data, UINT16 len)) {
  std::vector<SvForwarded> fwd;
  // Taking the list first leaves sv_forwarded empty, so events the handler forwards while it runs
  // are kept for the next SvDeliver and do not disturb this loop.
  fwd.swap(sv_forwarded);
  bool any = false;
  for (SvForwarded &f : fwd) {
    if (f.module != module)
      continue;
    any = true;
    // An event without payload reaches the handler as a null pointer with length 0, even if it was
    // forwarded with a non-null pointer.
    p_hdlr(f.event, f.data.empty() ? nullptr : f.data.data(), (UINT16)f.data.size());
  }
  return any;
}

}  // namespace zivo::fake

using zivo::fake::sv_forwarded;
using zivo::fake::sv_sent;

// Tests look replies up by this mapping, so it must give a distinct id for each client: client 1
// is 0x101, client 2 is 0x102.
tZIVO_CONN_ID zivo_sv_client_conn_id(tZIVO_CLIENT_NB client) {
  return (tZIVO_CONN_ID)(0x100 + client);
}
/* Every client's connection lasts: the recorder has no departures. */
BOOLEAN zivo_sv_conn_is_current(tZIVO_CONN_ID conn_id) {
  return conn_id != ZIVO_CONN_ID_NONE;
}
tZIVO_STATUS zivo_sv_send_control_data_to_conn(tZIVO_CONN_ID conn, tZIVO_MSG_ID id, void *p,
                                               UINT16 len) {
  const UINT8 *b = (const UINT8 *)p;
  // The bytes are copied because the caller's buffer may not outlive the call, as with the local
  // array of the status sender below. A null pointer records an empty payload whatever len says.
  sv_sent.push_back(
      {conn, id, b != nullptr ? std::vector<UINT8>(b, b + len) : std::vector<UINT8>()});
  return ZIVO_SUCCESS;
}
tZIVO_STATUS zivo_sv_send_control_status_to_conn(tZIVO_CONN_ID conn, tZIVO_MSG_ID id,
                                                 tZIVO_STATUS status) {
  // Low byte first, the order SvReply reads back.
  UINT8 b[2] = {(UINT8)status, (UINT8)(status >> 8)};
  return zivo_sv_send_control_data_to_conn(conn, id, b, sizeof(b));
}
tZIVO_STATUS zivo_sv_send_control_status_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id,
                                                   tZIVO_STATUS status) {
  return zivo_sv_send_control_status_to_conn(zivo_sv_client_conn_id(client), id, status);
}
tZIVO_STATUS zivo_sv_send_control_data_to_client(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, void *p,
                                                 UINT16 len) {
  return zivo_sv_send_control_data_to_conn(zivo_sv_client_conn_id(client), id, p, len);
}
// The progress format is ignored, so a report is recorded like any other control message.
tZIVO_STATUS zivo_sv_send_control_progress_to_conn(tZIVO_CONN_ID conn, tZIVO_MSG_ID id,
                                                   const tZIVO_SV_PROGRESS_FMT *, const void *p,
                                                   UINT16 len) {
  return zivo_sv_send_control_data_to_conn(conn, id, const_cast<void *>(p), len);
}
const tZIVO_SV_PROGRESS_FMT zivo_sv_progress_fmt32 = {};
// Longer requests pass; with 4 bytes expected, a length of 3 fails. On failure the ZIVO_BAD_PARAM
// reply has already been recorded when FALSE is returned, so a caller that replied again would
// change what SvReply finds.
BOOLEAN zivo_sv_check_req_length(tZIVO_CLIENT_NB client, tZIVO_MSG_ID id, UINT16 length,
                                 UINT16 expected) {
  if (length >= expected)
    return TRUE;
  zivo_sv_send_control_status_to_client(client, (tZIVO_MSG_ID)(id | ZIVO_MSGID_REPLY),
                                        ZIVO_BAD_PARAM);
  return FALSE;
}
// Queues a copy instead of calling a handler; the event waits in sv_forwarded until SvDeliver
// takes it.
void zivo_sv_cback_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length) {
  const UINT8 *b = (const UINT8 *)p_data;
  sv_forwarded.push_back(
      {module, event, b != nullptr ? std::vector<UINT8>(b, b + length) : std::vector<UINT8>()});
}
// Joins the record and the data that follows it into one payload, so the handler finds the data at
// offset rec_len. The two lengths together must fit in a UINT16.
void zivo_sv_cback_forward_rec(tZIVO_MODULE_ID module, UINT16 event, const void *p_rec,
                               UINT16 rec_len, const void *p_data, UINT16 data_len) {
  std::vector<UINT8> joined((const UINT8 *)p_rec, (const UINT8 *)p_rec + rec_len);
  if (p_data != nullptr)
    joined.insert(joined.end(), (const UINT8 *)p_data, (const UINT8 *)p_data + data_len);
  zivo_sv_cback_forward(module, event, joined.data(), (UINT16)joined.size());
}
/* Progress reports are recorded as they come: nothing waits, so nothing is summed. */
const tZIVO_SV_PROGRESS_FMT zivo_sv_progress_fmt16 = {};
// The merge function is left uncalled, so two reports in a row stay two entries.
void zivo_sv_progress_forward(tZIVO_MODULE_ID module, UINT16 event, void *p_data, UINT16 length,
                              BOOLEAN (*)(UINT8 *, const UINT8 *, UINT16)) {
  zivo_sv_cback_forward(module, event, p_data, length);
}
BOOLEAN zivo_sv_progress_merge16(UINT8 *, const UINT8 *, UINT16) {
  return FALSE;
}
void zivo_sv_progress_rec_forward(tZIVO_MODULE_ID module, UINT16 event, UINT32 size, UINT32 bytes) {
  // Two 32-bit values, size and then bytes, least significant byte first: a size of 0x00000102
  // starts the record with 02 01 00 00.
  UINT8 rec[8] = {(UINT8)size,  (UINT8)(size >> 8),  (UINT8)(size >> 16),  (UINT8)(size >> 24),
                  (UINT8)bytes, (UINT8)(bytes >> 8), (UINT8)(bytes >> 16), (UINT8)(bytes >> 24)};
  zivo_sv_cback_forward(module, event, rec, sizeof(rec));
}

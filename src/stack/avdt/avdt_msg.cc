/* AVDTP signalling messages: builders and parsers of the thirteen signals, transaction labels,
 * fragmentation into start, continue and end packets and their reassembly, and the dispatch
 * of every received message to the signalling or a stream state machine. */
#include <string.h>

#include "stack/avdt/avdt_int.h"
#include "stack/btu/btu.h"

/* Events of the tables below: those with the marker go to the signalling machine. */
#define AVDT_CCB_MKR 0x80

// Indexed by signal number minus one, so the rows must stay in signal order. Both capability
// signals share one event. avdt_msg_ind tests the marker to choose the machine and strips it
// before delivery, which requires the event codes themselves to stay below 0x80.
static const UINT8 avdt_msg_cmd_2_evt[AVDT_SIG_MAX] = {AVDT_CCB_MSG_DISCOVER_CMD_EVT | AVDT_CCB_MKR,
                                                       AVDT_CCB_MSG_GETCAP_CMD_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_SETCONFIG_CMD_EVT,
                                                       AVDT_SCB_MSG_GETCONFIG_CMD_EVT,
                                                       AVDT_SCB_MSG_RECONFIG_CMD_EVT,
                                                       AVDT_SCB_MSG_OPEN_CMD_EVT,
                                                       AVDT_CCB_MSG_START_CMD_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_CLOSE_CMD_EVT,
                                                       AVDT_CCB_MSG_SUSPEND_CMD_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_ABORT_CMD_EVT,
                                                       AVDT_SCB_MSG_SECURITY_CMD_EVT,
                                                       AVDT_CCB_MSG_GETCAP_CMD_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_DELAY_RPT_CMD_EVT};

// Same indexing as the command table, used for accepts. Set Configuration and Open have separate
// reject events in the next table; the other signals use one event for both outcomes.
static const UINT8 avdt_msg_rsp_2_evt[AVDT_SIG_MAX] = {AVDT_CCB_MSG_DISCOVER_RSP_EVT | AVDT_CCB_MKR,
                                                       AVDT_CCB_MSG_GETCAP_RSP_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_SETCONFIG_RSP_EVT,
                                                       AVDT_SCB_MSG_GETCONFIG_RSP_EVT,
                                                       AVDT_SCB_MSG_RECONFIG_RSP_EVT,
                                                       AVDT_SCB_MSG_OPEN_RSP_EVT,
                                                       AVDT_CCB_MSG_START_RSP_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_CLOSE_RSP_EVT,
                                                       AVDT_CCB_MSG_SUSPEND_RSP_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_ABORT_RSP_EVT,
                                                       AVDT_SCB_MSG_SECURITY_RSP_EVT,
                                                       AVDT_CCB_MSG_GETCAP_RSP_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_DELAY_RPT_RSP_EVT};

// Only Set Configuration and Open have a reject event of their own. For the other signals the
// response event is repeated, and the handler tells a refusal from an accept by hdr.err_code.
// avdt_msg_fail_cmd uses this table as well, so a lost command looks like one the peer refused.
static const UINT8 avdt_msg_rej_2_evt[AVDT_SIG_MAX] = {AVDT_CCB_MSG_DISCOVER_RSP_EVT | AVDT_CCB_MKR,
                                                       AVDT_CCB_MSG_GETCAP_RSP_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_SETCONFIG_REJ_EVT,
                                                       AVDT_SCB_MSG_GETCONFIG_RSP_EVT,
                                                       AVDT_SCB_MSG_RECONFIG_RSP_EVT,
                                                       AVDT_SCB_MSG_OPEN_REJ_EVT,
                                                       AVDT_CCB_MSG_START_RSP_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_CLOSE_RSP_EVT,
                                                       AVDT_CCB_MSG_SUSPEND_RSP_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_ABORT_RSP_EVT,
                                                       AVDT_SCB_MSG_SECURITY_RSP_EVT,
                                                       AVDT_CCB_MSG_GETCAP_RSP_EVT | AVDT_CCB_MKR,
                                                       AVDT_SCB_MSG_DELAY_RPT_RSP_EVT};

/* Service-category element limits and errors, by category 0 to 8. */
static const UINT8 avdt_msg_ie_len_min[] = {0, 0, 0, 3, 2, 1, 3, 2, 0};
// Upper limits matching the minimums above. Recovery and header compression have a fixed size, the
// codec and protection elements are open ended, and the multiplexing element gets a second, exact
// check in avdt_msg_prs_cfg.
static const UINT8 avdt_msg_ie_len_max[] = {0, 0, 0, 3, 255, 1, 7, 255, 0};
// Error returned when an element's length falls outside the two tables above. Category 3 with a
// length of 2, for instance, gives AVDT_ERR_RECOV_FMT. All three tables need an entry for every
// category up to AVDT_CAT_MAX.
static const UINT8 avdt_msg_ie_err[] = {0,
                                        AVDT_ERR_MEDIA_TRANS,
                                        AVDT_ERR_LENGTH,
                                        AVDT_ERR_RECOV_FMT,
                                        AVDT_ERR_CP_FMT,
                                        AVDT_ERR_ROHC_FMT,
                                        AVDT_ERR_MUX_FMT,
                                        AVDT_ERR_IE_LENGTH,
                                        AVDT_ERR_IE_LENGTH};

// These numbers do three jobs: the category byte on the wire, the index into the element tables
// above, and the bit position in the service mask (category 4 is bit 4, 0x0010).
#define AVDT_CAT_TRANS 1
#define AVDT_CAT_REPORT 2
#define AVDT_CAT_RECOV 3
#define AVDT_CAT_PROTECT 4
#define AVDT_CAT_HDRCMP 5
#define AVDT_CAT_MUX 6
#define AVDT_CAT_CODEC 7
#define AVDT_CAT_DELAY_RPT 8
#define AVDT_CAT_MAX 8

// Bits a configuration must not carry. In 0xFEA9 bits 1, 2, 4, 6 and 8 are clear, so transport,
// reporting, protection, multiplexing and delay reporting pass, while recovery (3) and header
// compression (5) are refused.
#define AVDT_MSG_PSC_SETCONFIG_BAD 0xFEA9
// Only bits 4 and 7 are clear here, so a Reconfigure may bring content protection and a codec but
// no other service.
#define AVDT_MSG_PSC_RECONFIG_BAD 0xFF6F
// The two capability masks work the other way: they list the bits to keep. 0x0056 keeps categories
// 1, 2, 4 and 6; 0x017E keeps 1 to 6 and 8, which is how delay reporting shows up only in the
// extended answer.
#define AVDT_MSG_PSC_GETCAP 0x0056
#define AVDT_MSG_PSC_GET_ALLCAP 0x017E

/*******************************************************************************
 * Builders: they append to the message at p and return the byte after it.
 ******************************************************************************/

static UINT8 *avdt_msg_bld_cfg(UINT8 *p, const tAVDT_CFG *p_cfg) {
  // Elements go out as category, length, content. Transport, reporting and delay reporting have no
  // content, so their mere presence, driven by psc_mask, is the information. Codec and protection
  // are driven by their counts instead, because the mask does not record the codec.
  if (p_cfg->psc_mask & AVDT_PSC_TRANS) {
    *p++ = AVDT_CAT_TRANS;
    *p++ = 0;
  }
  if (p_cfg->psc_mask & AVDT_PSC_REPORT) {
    *p++ = AVDT_CAT_REPORT;
    *p++ = 0;
  }
  if (p_cfg->num_codec != 0) {
    /* The element never claims more bytes than the configuration holds. */
    UINT8 len = p_cfg->codec_info[0];
    // codec_info[0] holds the length and the content follows it, so at most AVDT_CODEC_SIZE - 1
    // bytes are there to copy. The clamp is needed because avdt_msg_prs_cfg stores the length the
    // peer sent even when it copied less.
    if (len > AVDT_CODEC_SIZE - 1)
      len = AVDT_CODEC_SIZE - 1;
    *p++ = AVDT_CAT_CODEC;
    *p++ = len;
    memcpy(p, &p_cfg->codec_info[1], len);
    p += len;
  }
  if (p_cfg->num_protect != 0) {
    UINT8 len = p_cfg->protect_info[0];
    if (len > AVDT_PROTECT_SIZE - 1)
      len = AVDT_PROTECT_SIZE - 1;
    *p++ = AVDT_CAT_PROTECT;
    *p++ = len;
    memcpy(p, &p_cfg->protect_info[1], len);
    p += len;
  }
  if (p_cfg->psc_mask & AVDT_PSC_MUX) {
    *p++ = AVDT_CAT_MUX;
    // The length has to agree with the identifier pairs written below: one byte of flags plus two
    // for media makes 3, a reporting pair makes 5, and a recovery pair after that makes 7. Change
    // both chains of conditions together. Identifiers sit in the upper five bits, so 5 is written
    // as 0x28.
    if (p_cfg->psc_mask & AVDT_PSC_RECOV)
      *p++ = 7;
    else if (p_cfg->psc_mask & AVDT_PSC_REPORT)
      *p++ = 5;
    else
      *p++ = 3;
    *p++ = p_cfg->mux_mask & AVDT_MUX_FRAG;
    *p++ = (UINT8)(p_cfg->mux_tsid_media << 3);
    *p++ = (UINT8)(p_cfg->mux_tcid_media << 3);
    if (p_cfg->psc_mask & AVDT_PSC_RECOV) {
      *p++ = (UINT8)(p_cfg->mux_tsid_report << 3);
      *p++ = (UINT8)(p_cfg->mux_tcid_report << 3);
      *p++ = (UINT8)(p_cfg->mux_tsid_recov << 3);
      *p++ = (UINT8)(p_cfg->mux_tcid_recov << 3);
    } else if (p_cfg->psc_mask & AVDT_PSC_REPORT) {
      *p++ = (UINT8)(p_cfg->mux_tsid_report << 3);
      *p++ = (UINT8)(p_cfg->mux_tcid_report << 3);
    }
  }
  if (p_cfg->psc_mask & AVDT_PSC_DELAY_RPT) {
    *p++ = AVDT_CAT_DELAY_RPT;
    *p++ = 0;
  }
  return p;
}

// A builder gets the first parameter byte and returns the byte after its last one. That pointer is
// the sole record of the length; the callers subtract the start from it.
typedef UINT8 *(*tAVDT_MSG_BLD)(UINT8 *p, tAVDT_MSG *p_msg);

// Used where a message has no parameters: returning p unchanged makes the parameter length zero.
static UINT8 *avdt_msg_bld_none(UINT8 *p, tAVDT_MSG *p_msg) {
  (void)p_msg;
  return p;
}

// The stream identifier takes the upper six bits of its byte and the lower two stay zero, so
// identifier 5 is sent as 0x14.
static UINT8 *avdt_msg_bld_single(UINT8 *p, tAVDT_MSG *p_msg) {
  *p++ = (UINT8)(p_msg->single.seid << 2);
  return p;
}

// One byte per stream, for Start and Suspend. The count is limited to AVDT_NUM_SEPS, the same
// limit avdt_msg_send_cmd puts on the handles it stores with the message.
static UINT8 *avdt_msg_bld_multi(UINT8 *p, tAVDT_MSG *p_msg) {
  UINT8 num = p_msg->multi.num_seps;
  if (num > AVDT_NUM_SEPS)
    num = AVDT_NUM_SEPS;
  for (int i = 0; i < num; i++)
    *p++ = (UINT8)(p_msg->multi.seid_list[i] << 2);
  return p;
}

// The peer's stream comes first and our own second; avdt_msg_prs_setconfig_cmd reads them in the
// same order, seen from the other side.
static UINT8 *avdt_msg_bld_setconfig_cmd(UINT8 *p, tAVDT_MSG *p_msg) {
  *p++ = (UINT8)(p_msg->config_cmd.hdr.seid << 2);
  *p++ = (UINT8)(p_msg->config_cmd.int_seid << 2);
  return avdt_msg_bld_cfg(p, p_msg->config_cmd.p_cfg);
}

// Clears psc_mask in the caller's configuration itself, not in a copy, so the caller cannot rely
// on that mask after sending. With the mask empty, avdt_msg_bld_cfg writes just the codec and
// protection elements.
static UINT8 *avdt_msg_bld_reconfig_cmd(UINT8 *p, tAVDT_MSG *p_msg) {
  *p++ = (UINT8)(p_msg->reconfig_cmd.hdr.seid << 2);
  /* Only the codec and content protection are reconfigured. */
  p_msg->reconfig_cmd.p_cfg->psc_mask = 0;
  return avdt_msg_bld_cfg(p, p_msg->reconfig_cmd.p_cfg);
}

// The content length is not limited here; the buffer was sized for it beforehand by
// avdt_msg_room_needed, which adds one byte for the stream identifier.
static UINT8 *avdt_msg_bld_security_cmd(UINT8 *p, tAVDT_MSG *p_msg) {
  *p++ = (UINT8)(p_msg->security_cmd.hdr.seid << 2);
  if (p_msg->security_cmd.len != 0) /* content may be absent (no pointer) */
    memcpy(p, p_msg->security_cmd.p_data, p_msg->security_cmd.len);
  return p + p_msg->security_cmd.len;
}

static UINT8 *avdt_msg_bld_security_rsp(UINT8 *p, tAVDT_MSG *p_msg) {
  if (p_msg->security_rsp.len != 0) /* content may be absent (no pointer) */
    memcpy(p, p_msg->security_rsp.p_data, p_msg->security_rsp.len);
  return p + p_msg->security_rsp.len;
}

// Writes three bytes, the identifier and the delay with its high byte first, which is exactly the
// length avdt_msg_prs_delay_rpt insists on.
static UINT8 *avdt_msg_bld_delay_rpt(UINT8 *p, tAVDT_MSG *p_msg) {
  *p++ = (UINT8)(p_msg->delay_rpt_cmd.hdr.seid << 2);
  UINT16_TO_BE_STREAM(p, p_msg->delay_rpt_cmd.delay);
  return p;
}

// Two bytes per endpoint. Identifier 3 in use gives 0x0C | 0x02 = 0x0E, and media type 0 with tsep
// 1 gives 0x08. avdt_msg_prs_discover_rsp undoes the same shifts.
static UINT8 *avdt_msg_bld_discover_rsp(UINT8 *p, tAVDT_MSG *p_msg) {
  UINT8 num = p_msg->discover_rsp.num_seps;
  if (num > AVDT_NUM_SEPS)
    num = AVDT_NUM_SEPS;
  for (int i = 0; i < num; i++) {
    const tAVDT_SEP_INFO *p_sep = &p_msg->discover_rsp.p_sep_info[i];
    *p++ = (UINT8)((p_sep->seid << 2) | ((p_sep->in_use ? 1 : 0) << 1));
    *p++ = (UINT8)((p_sep->media_type << 4) | ((p_sep->tsep & 1) << 3));
  }
  return p;
}

// Works on a copy, because the configuration belongs to the endpoint and must keep its delay
// reporting bit for Get All Capabilities. A peer that asks with the older signal is not told of
// that service.
static UINT8 *avdt_msg_bld_svccap(UINT8 *p, tAVDT_MSG *p_msg) {
  tAVDT_CFG cfg = *p_msg->svccap.p_cfg;
  cfg.psc_mask &= (UINT16)~AVDT_PSC_DELAY_RPT;
  return avdt_msg_bld_cfg(p, &cfg);
}

// Serves Get Configuration as well as Get All Capabilities, so both answers can include delay
// reporting.
static UINT8 *avdt_msg_bld_all_svccap(UINT8 *p, tAVDT_MSG *p_msg) {
  return avdt_msg_bld_cfg(p, p_msg->svccap.p_cfg);
}

// Indexed by signal number minus one, like the event tables. avdt_msg_send_cmd does not check the
// number, so callers must pass 1 to AVDT_SIG_MAX.
static const tAVDT_MSG_BLD avdt_msg_bld_cmd[AVDT_SIG_MAX] = {
    avdt_msg_bld_none,         avdt_msg_bld_single, avdt_msg_bld_setconfig_cmd, avdt_msg_bld_single,
    avdt_msg_bld_reconfig_cmd, avdt_msg_bld_single, avdt_msg_bld_multi,         avdt_msg_bld_single,
    avdt_msg_bld_multi,        avdt_msg_bld_single, avdt_msg_bld_security_cmd,  avdt_msg_bld_single,
    avdt_msg_bld_delay_rpt};

// Accepts for setting up, starting or ending a stream carry no parameters and use
// avdt_msg_bld_none; the signals that return data have a builder of their own.
static const tAVDT_MSG_BLD avdt_msg_bld_rsp[AVDT_SIG_MAX] = {
    avdt_msg_bld_discover_rsp, avdt_msg_bld_svccap,       avdt_msg_bld_none,
    avdt_msg_bld_all_svccap,   avdt_msg_bld_none,         avdt_msg_bld_none,
    avdt_msg_bld_none,         avdt_msg_bld_none,         avdt_msg_bld_none,
    avdt_msg_bld_none,         avdt_msg_bld_security_rsp, avdt_msg_bld_all_svccap,
    avdt_msg_bld_none};

/* Bytes a builder may write at most, beyond the variable data of Security Control. */
#define AVDT_MSG_FIXED_MAX AVDT_OWED_LEN

/* Room for the parameters of a message with this builder and data. */
static UINT16 avdt_msg_room_needed(UINT8 sig_id, BOOLEAN is_cmd, tAVDT_MSG *p_params) {
  // Security Control is the one signal whose size depends on caller data. The extra byte is for
  // the stream identifier of a command; a response does not write one, so there it is spare. Other
  // signals reserve the fixed maximum.
  if (sig_id == AVDT_SIG_SECURITY && p_params != NULL)
    return (UINT16)(1 + (is_cmd ? p_params->security_cmd.len : p_params->security_rsp.len));
  return AVDT_MSG_FIXED_MAX;
}

/* A message buffer with room for needed parameter bytes after the headers, or NULL. */
static BT_HDR *avdt_msg_getbuf(UINT16 needed) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(AVDT_CMD_POOL_ID);
  if (p_buf == NULL)
    return NULL;
  // Pool buffers have a fixed size, so a large Security Control message may not fit in one. Such a
  // buffer is handed back and the result is the same NULL as for an empty pool, which leaves
  // callers one failure to handle.
  if ((UINT32)GKI_get_buf_size(p_buf) < BT_HDR_SIZE + AVDT_MSG_OFFSET + (UINT32)needed) {
    GKI_freebuf(p_buf);
    return NULL;
  }
  return p_buf;
}

/*******************************************************************************
 * Parsers: they read len bytes at p, return 0 or an error code, and may set err_param.
 ******************************************************************************/

static UINT8 avdt_msg_prs_cfg(tAVDT_CFG *p_cfg, UINT8 *p, UINT16 len, UINT8 *p_elem, UINT8 sig_id) {
  // Works in two passes: the first collects the categories into a mask, the second checks and
  // stores each element. The second stops at the first error, so on failure p_cfg may be partly
  // filled and must not be used.
  UINT8 *p_end = p + len;
  UINT8 err = 0;
  UINT8 elem = 0;
  // Next free position in protect_info, where several protection elements are packed one after
  // another, each behind its own length byte.
  UINT8 protect_offset = 0;

  p_cfg->num_codec = 0;
  p_cfg->num_protect = 0;
  p_cfg->psc_mask = 0;
  p_cfg->mux_mask = 0;

  /* Pre-scan: the categories present, which the multiplexing element depends on. */
  UINT32 mask = 0;
  // Walks from element to element by their length bytes: a codec element of length 6 moves tmp on
  // by 8. Masking with 0x1F keeps the shift below 32, as a larger shift would be undefined. A
  // truncated element merely ends this pass; the second pass reports it.
  for (UINT8 *tmp = p; p_end - tmp >= 2;) {
    mask |= 1u << (tmp[0] & 0x1F);
    UINT8 skip = tmp[1];
    if (p_end - tmp - 2 < skip)
      break;
    tmp += 2 + skip;
  }
  /* A codec element alone is a configuration too (a Reconfigure carries nothing else): only
   * parameters without any element fail here. */
  BOOLEAN any = mask != 0;
  // The codec is recorded by num_codec and not in the mask, so the mask tests in the callers need
  // not make an exception for it. any has to be taken before this line, otherwise a codec alone
  // would look like an empty configuration.
  mask &= ~(UINT32)AVDT_PSC_CODEC;
  p_cfg->psc_mask = (UINT16)mask;
  if (len < 2 || !any) {
    AVDT_TRACE_WARNING("avdt_msg_prs_cfg fail to get service category mask");
    *p_elem = 0;
    return AVDT_ERR_PAYLOAD;
  }

  while (err == 0 && p < p_end) {
    // A single byte left over cannot hold category and length. The error parameter then names the
    // element before it, or 0 if there was none.
    if (p_end - p < 2) {
      err = AVDT_ERR_PAYLOAD;
      break;
    }
    elem = *p++;
    UINT8 elem_len = *p++;

    if (elem == 0 || elem > AVDT_CAT_MAX) {
      // A peer that configures a stream with a category we do not know must be refused, since we
      // could not honour it. In capability and configuration answers the element is skipped, so
      // newer peers with additional services can still be used.
      if (sig_id == AVDT_SIG_SETCONFIG || sig_id == AVDT_SIG_RECONFIG) {
        err = AVDT_ERR_CATEGORY;
        break;
      }
      AVDT_TRACE_WARNING("skipping unknown service category=%d len: %d", elem, elem_len);
      if (p_end - p < elem_len)
        break;
      p += elem_len;
      continue;
    }
    // elem is 1 to 8 here, so it is a valid index. The minimum lengths, together with the bounds
    // check that follows, are what allow the cases below to read p[0] to p[2] for recovery and
    // multiplexing and p[0] for header compression.
    if (elem_len < avdt_msg_ie_len_min[elem] || elem_len > avdt_msg_ie_len_max[elem]) {
      err = avdt_msg_ie_err[elem];
      break;
    }
    /* An element running past the parameters is as malformed as a missing one. */
    if (p_end - p < elem_len) {
      err = AVDT_ERR_PAYLOAD;
      break;
    }

    switch (elem) {
      case AVDT_CAT_RECOV:
        p_cfg->recov_type = p[0];
        p_cfg->recov_mrws = p[1];
        p_cfg->recov_mnmp = p[2];
        // Only recovery type 1 is accepted, and window size and parity count must both lie between
        // 1 and 24. The fields are stored before the check, so a rejected element still leaves its
        // values in p_cfg.
        if (p_cfg->recov_type != 1)
          err = AVDT_ERR_RECOV_TYPE;
        else if (p_cfg->recov_mrws < 1 || p_cfg->recov_mrws > 24 || p_cfg->recov_mnmp < 1 ||
                 p_cfg->recov_mnmp > 24)
          err = AVDT_ERR_RECOV_FMT;
        break;
      case AVDT_CAT_PROTECT:
        // The strict comparison leaves room for the length byte. An element of length 2 at offset
        // 0 fills positions 0 to 2 and the next starts at 3. An element that does not fit is left
        // out without an error and is not counted in num_protect.
        if (elem_len + protect_offset < AVDT_PROTECT_SIZE) {
          p_cfg->num_protect++;
          p_cfg->protect_info[protect_offset] = elem_len;
          memcpy(&p_cfg->protect_info[protect_offset + 1], p, elem_len);
          protect_offset = (UINT8)(protect_offset + elem_len + 1);
        }
        break;
      case AVDT_CAT_HDRCMP:
        p_cfg->hdrcmp_mask = p[0];
        break;
      case AVDT_CAT_MUX: {
        AVDT_TRACE_DEBUG("psc_mask=0x%x elem_len=%d", (unsigned)mask, elem_len);
        BOOLEAN report = (mask & AVDT_PSC_REPORT) != 0;
        BOOLEAN recov = (mask & AVDT_PSC_RECOV) != 0;
        // The size follows from the services found by the first pass, whatever order the elements
        // come in. Media alone needs 3 bytes; media, reporting and recovery together need 3 + 2 +
        // 2 = 7.
        UINT8 need = (UINT8)(3 + (report ? 2 : 0) + (recov ? 2 : 0));
        if (elem_len != need) {
          err = AVDT_ERR_MUX_FMT;
          break;
        }
        p_cfg->mux_mask = p[0] & AVDT_MUX_FRAG;
        p_cfg->mux_tsid_media = p[1] >> 3;
        p_cfg->mux_tcid_media = p[2] >> 3;
        // p[3] and p[4] exist only if need was at least 5, and p[5] and p[6] below only if it was
        // 7, so these conditions have to follow the ones that computed need.
        if (report || recov) {
          p_cfg->mux_tsid_report = p[3] >> 3;
          p_cfg->mux_tcid_report = p[4] >> 3;
        }
        if (report && recov) {
          p_cfg->mux_tsid_recov = p[5] >> 3;
          p_cfg->mux_tcid_recov = p[6] >> 3;
        }
        break;
      }
      case AVDT_CAT_CODEC: {
        p_cfg->num_codec++;
        p_cfg->codec_info[0] = elem_len;
        // codec_info[0] keeps the length the peer sent even when the copy is cut to the space
        // available, so code that reads the bytes back has to limit the length again, as
        // avdt_msg_bld_cfg does. A second codec element overwrites the first and raises num_codec
        // to 2.
        UINT8 copy = elem_len > AVDT_CODEC_SIZE - 1 ? AVDT_CODEC_SIZE - 1 : elem_len;
        memcpy(&p_cfg->codec_info[1], p, copy);
        break;
      }
      // Transport, reporting and delay reporting have no content; their bit in the mask from the
      // first pass is all there is to store.
      default:
        break;
    }
    p += elem_len;
  }

  *p_elem = elem;
  AVDT_TRACE_DEBUG("err=0x%x, elem:0x%x psc_mask=0x%x", err, elem, p_cfg->psc_mask);
  // On an error *p_elem names the offending category, which the callers pass on as the error
  // parameter of a reject. After success it simply holds the last category read.
  return err;
}

// A parser fills the message and returns 0 or the code to reject with. It may leave pointers into
// the received buffer behind, so the message must be used before that buffer is freed.
typedef UINT8 (*tAVDT_MSG_PRS)(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id);

// Ignores whatever follows the header, so an accept that should be empty still passes if the peer
// appended bytes.
static UINT8 avdt_msg_prs_none(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id) {
  (void)p_msg;
  (void)p;
  (void)len;
  (void)sig_id;
  return 0;
}

// Exactly one byte is allowed, and it has to name an existing stream control block. Later dispatch
// by handle can therefore expect to find the stream.
static UINT8 avdt_msg_prs_single(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id) {
  (void)sig_id;
  if (len != 1)
    return AVDT_ERR_LENGTH;
  p_msg->single.seid = p[0] >> 2;
  if (avdt_scb_by_hdl(p_msg->single.seid) == NULL)
    return AVDT_ERR_SEID;
  return 0;
}

static UINT8 avdt_msg_prs_multi(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id) {
  (void)sig_id;
  // The upper limit bounds the writes into seid_list, and the lower one refuses a request that
  // names no stream.
  if (len < 1 || len > AVDT_NUM_SEPS) {
    p_msg->hdr.err_param = 0;
    return AVDT_ERR_LENGTH;
  }
  p_msg->multi.num_seps = (UINT8)len;
  for (int i = 0; i < len; i++) {
    UINT8 seid = p[i] >> 2;
    p_msg->multi.seid_list[i] = seid;
    // The first unknown stream fails the whole command, and its identifier is returned so the
    // reject can name it. No stream is started or suspended before the complete list has been
    // checked.
    if (avdt_scb_by_hdl(seid) == NULL) {
      p_msg->hdr.err_param = seid;
      return AVDT_ERR_SEID;
    }
  }
  return 0;
}

static UINT8 avdt_msg_prs_setconfig_cmd(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id) {
  if (len < 2)
    return AVDT_ERR_LENGTH;
  p_msg->config_cmd.hdr.seid = p[0] >> 2;
  p_msg->config_cmd.int_seid = p[1] >> 2;
  if (avdt_scb_by_hdl(p_msg->config_cmd.hdr.seid) == NULL)
    return AVDT_ERR_SEID;
  // The second identifier belongs to the peer, so it cannot be looked up here; only its range is
  // tested.
  if (p_msg->config_cmd.int_seid < AVDT_SEID_MIN || p_msg->config_cmd.int_seid > AVDT_SEID_MAX)
    return AVDT_ERR_SEID;
  tAVDT_CFG *p_cfg = p_msg->config_cmd.p_cfg;
  UINT8 err = avdt_msg_prs_cfg(p_cfg, p + 2, (UINT16)(len - 2), &p_msg->hdr.err_param, sig_id);
  // The elements were well formed, but the combination must also be usable: no service from the
  // forbidden mask and at least one codec.
  if (err == 0 && ((p_cfg->psc_mask & AVDT_MSG_PSC_SETCONFIG_BAD) || p_cfg->num_codec == 0))
    err = AVDT_ERR_INVALID_CAP;
  return err;
}

static UINT8 avdt_msg_prs_reconfig_cmd(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id) {
  if (len < 1)
    return AVDT_ERR_LENGTH;
  p_msg->reconfig_cmd.hdr.seid = p[0] >> 2;
  if (avdt_scb_by_hdl(p_msg->reconfig_cmd.hdr.seid) == NULL)
    return AVDT_ERR_SEID;
  tAVDT_CFG *p_cfg = p_msg->reconfig_cmd.p_cfg;
  UINT8 err = avdt_msg_prs_cfg(p_cfg, p + 1, (UINT16)(len - 1), &p_msg->hdr.err_param, sig_id);
  if (err == 0) {
    AVDT_TRACE_DEBUG("avdt_msg_prs_reconfig_cmd psc_mask=0x%x/0x%x", p_cfg->psc_mask,
                     AVDT_MSG_PSC_RECONFIG_BAD);
    // Stricter than Set Configuration: apart from the codec, which is required, only content
    // protection may change on a configured stream.
    if ((p_cfg->psc_mask & AVDT_MSG_PSC_RECONFIG_BAD) || p_cfg->num_codec == 0)
      err = AVDT_ERR_INVALID_CAP;
  }
  return err;
}

static UINT8 avdt_msg_prs_security_cmd(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id) {
  (void)sig_id;
  if (len < 1)
    return AVDT_ERR_LENGTH;
  p_msg->security_cmd.hdr.seid = p[0] >> 2;
  if (avdt_scb_by_hdl(p_msg->security_cmd.hdr.seid) == NULL)
    return AVDT_ERR_SEID;
  // Points into the received packet, with no copy made. avdt_msg_ind frees that packet after
  // dispatch, so a handler that needs the content later has to copy it. The length may be 0.
  p_msg->security_cmd.p_data = p + 1;
  p_msg->security_cmd.len = (UINT16)(len - 1);
  return 0;
}

static UINT8 avdt_msg_prs_security_rsp(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id) {
  (void)sig_id;
  p_msg->security_rsp.p_data = p;
  p_msg->security_rsp.len = len;
  return 0;
}

static UINT8 avdt_msg_prs_delay_rpt(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id) {
  (void)sig_id;
  if (len != 3) {
    AVDT_TRACE_WARNING("avdt_msg_prs_delay_rpt expected len: %u  got: %u", 3u, (unsigned)len);
    return AVDT_ERR_LENGTH;
  }
  p_msg->delay_rpt_cmd.hdr.seid = p[0] >> 2;
  if (avdt_scb_by_hdl(p_msg->delay_rpt_cmd.hdr.seid) == NULL)
    return AVDT_ERR_SEID;
  p++;
  BE_STREAM_TO_UINT16(p_msg->delay_rpt_cmd.delay, p);
  return 0;
}

/* The accept parsers write into the requester's storage, which the dispatcher points at. */
static UINT8 avdt_msg_prs_discover_rsp(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id) {
  (void)sig_id;
  // Without the requester's array there is nowhere to put the endpoints, so the response is
  // refused before anything is written.
  if (p_msg->discover_rsp.p_sep_info == NULL)
    return AVDT_ERR_BAD_STATE;
  // num_seps comes in as the capacity of the array and goes out as the number of entries filled.
  // Nine bytes with a capacity of 10 give 9 / 2 = 4 endpoints, and the odd byte is ignored;
  // endpoints beyond the capacity are dropped.
  UINT8 num = p_msg->discover_rsp.num_seps; /* the requester's maximum */
  if (len / 2 < num)
    num = (UINT8)(len / 2);
  p_msg->discover_rsp.num_seps = 0;
  for (int i = 0; i < num; i++) {
    tAVDT_SEP_INFO *p_sep = &p_msg->discover_rsp.p_sep_info[i];
    p_sep->seid = p[0] >> 2;
    p_sep->in_use = (p[0] >> 1) & 1;
    p_sep->media_type = p[1] >> 4;
    p_sep->tsep = (p[1] >> 3) & 1;
    p_sep->psc_mask = 0;
    p += 2;
    // Identifiers 0 and 63 are reserved and cannot name an endpoint. The count is raised only
    // after this test, so it covers just the entries that passed.
    if (p_sep->seid == 0 || p_sep->seid == 63)
      return AVDT_ERR_SEID;
    p_msg->discover_rsp.num_seps = (UINT8)(i + 1);
  }
  return 0;
}

static UINT8 avdt_msg_prs_svccap(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id) {
  if (p_msg->svccap.p_cfg == NULL) {
    AVDT_TRACE_WARNING("not expecting this cfg");
    return AVDT_ERR_BAD_STATE;
  }
  UINT8 err = avdt_msg_prs_cfg(p_msg->svccap.p_cfg, p, len, &p_msg->hdr.err_param, sig_id);
  // Drops the bits this signal may not report, including those of unknown categories that the
  // parser skipped but had already put in the mask. This happens on an error too, which does no
  // harm to the returned code.
  p_msg->svccap.p_cfg->psc_mask &= AVDT_MSG_PSC_GETCAP;
  return err;
}

static UINT8 avdt_msg_prs_all_svccap(tAVDT_MSG *p_msg, UINT8 *p, UINT16 len, UINT8 sig_id) {
  if (p_msg->svccap.p_cfg == NULL) {
    AVDT_TRACE_WARNING("not expecting this cfg");
    return AVDT_ERR_BAD_STATE;
  }
  UINT8 err = avdt_msg_prs_cfg(p_msg->svccap.p_cfg, p, len, &p_msg->hdr.err_param, sig_id);
  p_msg->svccap.p_cfg->psc_mask &= AVDT_MSG_PSC_GET_ALLCAP;
  return err;
}

// Must keep the same order as avdt_msg_bld_cmd; avdt_msg_ind checks that the signal is 1 to
// AVDT_SIG_MAX before indexing.
static const tAVDT_MSG_PRS avdt_msg_prs_cmd[AVDT_SIG_MAX] = {
    avdt_msg_prs_none,         avdt_msg_prs_single, avdt_msg_prs_setconfig_cmd, avdt_msg_prs_single,
    avdt_msg_prs_reconfig_cmd, avdt_msg_prs_single, avdt_msg_prs_multi,         avdt_msg_prs_single,
    avdt_msg_prs_multi,        avdt_msg_prs_single, avdt_msg_prs_security_cmd,  avdt_msg_prs_single,
    avdt_msg_prs_delay_rpt};

static const tAVDT_MSG_PRS avdt_msg_prs_rsp[AVDT_SIG_MAX] = {
    avdt_msg_prs_discover_rsp, avdt_msg_prs_svccap,       avdt_msg_prs_none,
    avdt_msg_prs_all_svccap,   avdt_msg_prs_none,         avdt_msg_prs_none,
    avdt_msg_prs_none,         avdt_msg_prs_none,         avdt_msg_prs_none,
    avdt_msg_prs_none,         avdt_msg_prs_security_rsp, avdt_msg_prs_all_svccap,
    avdt_msg_prs_none};

/*******************************************************************************
 * Sending.
 ******************************************************************************/

BOOLEAN avdt_msg_send(tAVDT_CCB *p_ccb, BT_HDR *p_msg) {
  // A new message takes the place of p_curr_msg without freeing it, so callers pass one only when
  // none is in progress, and pass NULL to go on with a message that had to stop. TRUE tells the
  // caller to wait, for whatever reason; FALSE means the channel can take more.
  if (p_msg != NULL)
    p_ccb->p_curr_msg = p_msg;
  if (p_ccb->cong)
    return TRUE;
  p_msg = p_ccb->p_curr_msg;
  if (p_msg == NULL)
    return FALSE;

  tAVDT_TC_TBL *p_tbl = avdt_ad_tc_tbl_by_type(AVDT_CHAN_SIG, p_ccb, NULL);
  if (p_tbl == NULL)
    return TRUE; /* no channel: the message waits for one */
  UINT16 mtu = p_tbl->peer_mtu;
  // The start packet has three header bytes, so a smaller value would make mtu - 3 zero or wrap
  // around and the loop would make no progress.
  if (mtu < 4)
    mtu = 4; /* room for the start packet's headers and one byte */

  // avdt_msg_finish left the signal in event and label and message type in layer_specific. The
  // 0xF3 mask clears bits 2 and 3, where each packet puts its own packet type.
  UINT8 sig_id = (UINT8)p_msg->event;
  UINT8 hdr_base = (UINT8)(p_msg->layer_specific & 0xF3); /* label and message type */
  UINT8 msg_type = p_msg->layer_specific & 0x03;

  for (;;) {
    BT_HDR *p_pkt;
    BOOLEAN last = FALSE;
    // An untouched offset means no part has been sent yet; the message itself is the only progress
    // record, so sending can resume in a later call. With an MTU of 48, up to 46 parameter bytes
    // fit behind the two header bytes written in front of them.
    if (p_msg->offset == AVDT_MSG_OFFSET && p_msg->len < mtu - 1) {
      p_pkt = p_msg;
      p_pkt->offset -= 2;
      UINT8 *p = (UINT8 *)(p_pkt + 1) + p_pkt->offset;
      *p++ = (UINT8)(hdr_base | (AVDT_PKT_TYPE_SINGLE << 2));
      *p = sig_id;
      p_pkt->len += 2;
      last = TRUE;
    } else if (p_msg->offset == AVDT_MSG_OFFSET) {
      p_pkt = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + AVDT_MSG_START_OFFSET + mtu));
      if (p_pkt == NULL) {
        /* The message waits whole; the settle run goes on with it. */
        btu_pend_retry();
        return TRUE;
      }
      UINT16 first = (UINT16)(mtu - 3);
      UINT32 rest = p_msg->len - first;
      // Counts the start packet plus the rest divided by mtu - 1, rounded up. For 100 bytes and an
      // MTU of 48 the start packet takes 45, leaving 55: 1 + (55 + 46) / 47 = 3 packets, carrying
      // 45, 47 and 8 bytes.
      UINT8 nosp = (UINT8)(1 + (rest + (mtu - 2)) / (mtu - 1));
      p_pkt->offset = AVDT_MSG_START_OFFSET - 3;
      p_pkt->len = mtu;
      p_pkt->event = 0;
      p_pkt->layer_specific = 0;
      UINT8 *p = (UINT8 *)(p_pkt + 1) + p_pkt->offset;
      *p++ = (UINT8)(hdr_base | (AVDT_PKT_TYPE_START << 2));
      *p++ = nosp;
      *p++ = sig_id;
      memcpy(p, (UINT8 *)(p_msg + 1) + p_msg->offset, first);
      // Offset and length change only after the packet buffer was obtained, so a failed allocation
      // leaves the message as it was. Moving the offset also stops the next turn from sending
      // another start packet.
      p_msg->offset += first;
      p_msg->len -= first;
    } else if (p_msg->len >= mtu) {
      p_pkt = (BT_HDR *)GKI_getbuf((UINT16)(BT_HDR_SIZE + AVDT_MSG_CONT_OFFSET + mtu));
      if (p_pkt == NULL) {
        btu_pend_retry();
        return TRUE;
      }
      UINT16 part = (UINT16)(mtu - 1);
      p_pkt->offset = AVDT_MSG_CONT_OFFSET - 1;
      p_pkt->len = mtu;
      p_pkt->event = 0;
      p_pkt->layer_specific = 0;
      UINT8 *p = (UINT8 *)(p_pkt + 1) + p_pkt->offset;
      *p++ = (UINT8)(hdr_base | (AVDT_PKT_TYPE_CONT << 2));
      memcpy(p, (UINT8 *)(p_msg + 1) + p_msg->offset, part);
      p_msg->offset += part;
      p_msg->len -= part;
    } else {
      // The final part is sent in the message's own buffer. Its header byte overwrites the last
      // byte of the previous part, which has already been copied into its own packet.
      p_pkt = p_msg;
      p_pkt->offset -= 1;
      UINT8 *p = (UINT8 *)(p_pkt + 1) + p_pkt->offset;
      *p = (UINT8)(hdr_base | (AVDT_PKT_TYPE_END << 2));
      p_pkt->len += 1;
      last = TRUE;
    }

    if (last) {
      // The buffer is passed down below, so the channel must let go of it first. The answer timer
      // starts only with the final packet, because the peer cannot answer an incomplete command.
      p_ccb->p_curr_msg = NULL;
      if (msg_type == AVDT_MSG_TYPE_CMD) {
        // Discover, Get Capabilities, Security Control and Delay Report wait for sig_tout, as does
        // every command when ret_tout is 0. The others run on the retransmission timer.
        if (sig_id == AVDT_SIG_DISCOVER || sig_id == AVDT_SIG_GETCAP ||
            sig_id == AVDT_SIG_SECURITY || sig_id == AVDT_SIG_DELAY_RPT ||
            avdt_cb.rcb.ret_tout == 0)
          btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RSP, avdt_cb.rcb.sig_tout);
        else
          btu_start_timer(&p_ccb->timer_entry, BTU_TTYPE_AVDT_CCB_RET, avdt_cb.rcb.ret_tout);
      }
    }

    UINT8 res = avdt_ad_write_req(AVDT_CHAN_SIG, p_ccb, NULL, p_pkt);
    if (res == L2CAP_DW_CONGESTED)
      p_ccb->cong = TRUE;
    if (last)
      return p_ccb->cong;
    // Congestion between two fragments stops the loop with the remainder still in p_curr_msg; a
    // later call with a NULL message continues at the stored offset.
    if (p_ccb->cong)
      return TRUE;
  }
}

/* Queues a built message and lets the state machine send it. */
static void avdt_msg_queue(tAVDT_CCB *p_ccb, BT_HDR *p_buf, BUFFER_Q *p_q) {
  // The message has to be in the queue before the event, since the event carries no pointer to it.
  GKI_enqueue(p_q, p_buf);
  avdt_ccb_event(p_ccb, AVDT_CCB_SENDMSG_EVT, NULL);
}

/* A message buffer with its parameters starting at the message offset, or NULL. */
static BT_HDR *avdt_msg_start(UINT16 needed, UINT8 **pp_start) {
  BT_HDR *p_buf = avdt_msg_getbuf(needed);
  if (p_buf != NULL) {
    p_buf->offset = AVDT_MSG_OFFSET;
    *pp_start = (UINT8 *)(p_buf + 1) + p_buf->offset;
  }
  return p_buf;
}

/* Completes a message whose parameters end at p_end and queues it. */
static void avdt_msg_finish(tAVDT_CCB *p_ccb, BT_HDR *p_buf, UINT8 *p_end, UINT8 sig_id,
                            UINT8 label, UINT8 msg_type, BUFFER_Q *p_q) {
  // Derives the length from where the builder stopped. Signal, label and type go into buffer
  // header fields, where avdt_msg_send reads them to write the packet headers and avdt_msg_ind
  // compares them with a response. Label 5 with type 2 is stored as 0x52.
  p_buf->len = (UINT16)(p_end - ((UINT8 *)(p_buf + 1) + p_buf->offset));
  p_buf->event = sig_id;
  p_buf->layer_specific = (UINT16)(((label & 0x0F) << 4) | msg_type);
  avdt_msg_queue(p_ccb, p_buf, p_q);
}

void avdt_msg_send_cmd(tAVDT_CCB *p_ccb, void *p_scb, UINT8 sig_id, tAVDT_MSG *p_params) {
  UINT8 handles[AVDT_NUM_SEPS];
  UINT8 num = 0;
  // p_scb has two meanings: for Start and Suspend it points to an array of handle bytes, for other
  // signals to one stream control block, or it is NULL when the command concerns no stream.
  if (sig_id == AVDT_SIG_START || sig_id == AVDT_SIG_SUSPEND) {
    num = p_params->multi.num_seps > AVDT_NUM_SEPS ? AVDT_NUM_SEPS : p_params->multi.num_seps;
    memcpy(handles, p_scb, num);
  } else if (p_scb != NULL) {
    handles[0] = avdt_scb_to_hdl((tAVDT_SCB *)p_scb);
    num = 1;
  }

  UINT8 *p_start;
  BT_HDR *p_buf = avdt_msg_start(avdt_msg_room_needed(sig_id, TRUE, p_params), &p_start);
  if (p_buf == NULL) {
    /* The requester still hears of its command, as of one the channel lost. */
    AVDT_TRACE_ERROR("avdt_msg_send_cmd out of buffer!!");
    avdt_msg_fail_cmd(p_ccb, sig_id, handles, num, AVDT_ERR_SIG_LOST);
    return;
  }
  UINT8 *p = (*avdt_msg_bld_cmd[sig_id - 1])(p_start, p_params);
  // Keeps the stream handles at the very start of the buffer, in the space before the parameters,
  // because responses do not name their stream; avdt_msg_ind reads them from here. AVDT_MSG_OFFSET
  // must leave room for these bytes and the two header bytes.
  memcpy((UINT8 *)(p_buf + 1), handles, num);
  UINT8 label = p_ccb->label;
  // Labels run from 0 to 15 and start again at 0. One is used up only when a message was really
  // built.
  p_ccb->label = (p_ccb->label + 1) & 0x0F;
  avdt_msg_finish(p_ccb, p_buf, p, sig_id, label, AVDT_MSG_TYPE_CMD, &p_ccb->cmd_q);
}

/* Keeps an answer that found no buffer (or that must wait behind kept ones) for the settle run.
 * A peer's commands past what is kept for it are not answered: the peer's own time-out ends
 * them, and a peer that floods commands while the pools are dry holds no more than that. */
static void avdt_msg_keep(tAVDT_CCB *p_ccb, UINT8 sig_id, UINT8 hdr, const UINT8 *p_params,
                          UINT16 len) {
  // The limit also bounds the index into owed. An answer past it is dropped with an error trace.
  if (p_ccb->num_owed >= AVDT_OWED_MAX) {
    AVDT_TRACE_ERROR("avdt_msg_keep no room to keep the answer to signal %d", sig_id);
    return;
  }
  AVDT_TRACE_WARNING("avdt_msg_keep no buffer for the answer to signal %d, kept", sig_id);
  tAVDT_OWED *p_owed = &p_ccb->owed[p_ccb->num_owed++];
  p_owed->sig_id = sig_id;
  p_owed->hdr = hdr;
  // The narrowing holds because callers bring no more than AVDT_OWED_LEN bytes: avdt_msg_send_rsp
  // handles longer content separately, a reject has at most two bytes and a general reject none,
  // with a NULL pointer.
  p_owed->len = (UINT8)len;
  if (len != 0)
    memcpy(p_owed->params, p_params, len);
  btu_pend_retry();
}

/* Sends an answer whose parameters are built already: at once when nothing kept waits before
 * it and a buffer is free, else kept. */
static void avdt_msg_answer(tAVDT_CCB *p_ccb, UINT8 sig_id, UINT8 label, UINT8 msg_type,
                            const UINT8 *p_params, UINT16 len) {
  UINT8 hdr = (UINT8)(((label & 0x0F) << 4) | msg_type);
  UINT8 *p;
  // A new answer may not overtake kept ones, so a buffer is not even requested while any are
  // waiting.
  BT_HDR *p_buf = p_ccb->num_owed == 0 ? avdt_msg_start(len, &p) : NULL;
  if (p_buf == NULL) {
    avdt_msg_keep(p_ccb, sig_id, hdr, p_params, len);
    return;
  }
  if (len != 0)
    memcpy(p, p_params, len);
  avdt_msg_finish(p_ccb, p_buf, p + len, sig_id, label, msg_type, &p_ccb->rsp_q);
}

/* The peer's command with this label: it has given up any earlier command of the same label
 * (timed out, its labels came round), so a kept answer with the label answers nothing now and,
 * sent, would be taken as the answer to the new command. */
static void avdt_msg_forget_label(tAVDT_CCB *p_ccb, UINT8 label) {
  // Closes the gaps while keeping the order. With kept labels 3, 5, 3 and a new command labelled
  // 3, the answer for 5 moves to the first slot and num_owed becomes 1.
  UINT8 n = 0;
  for (UINT8 i = 0; i < p_ccb->num_owed; i++) {
    if ((p_ccb->owed[i].hdr >> 4) == label) {
      AVDT_TRACE_WARNING("avdt_msg_forget_label kept answer to signal %d label %d dropped",
                         p_ccb->owed[i].sig_id, label);
      continue;
    }
    if (n != i)
      p_ccb->owed[n] = p_ccb->owed[i];
    n++;
  }
  p_ccb->num_owed = n;
}

void avdt_msg_settle(void) {
  for (tAVDT_CCB &ccb : avdt_cb.ccb) {
    /* A message whose fragments found no buffer goes on first. */
    if (ccb.allocated && ccb.p_curr_msg != NULL && !ccb.cong)
      avdt_ccb_event(&ccb, AVDT_CCB_SENDMSG_EVT, NULL);
    // allocated and num_owed are read again on every turn, because sending an answer can release
    // the channel block.
    while (ccb.allocated && ccb.num_owed > 0) {
      UINT8 *p;
      // The buffer is obtained before the entry is taken out, so a failure leaves the answer in
      // place. The run then stops for all channels, as the pool is empty for them too, and asks to
      // be called again.
      BT_HDR *p_buf = avdt_msg_start(ccb.owed[0].len, &p);
      if (p_buf == NULL) {
        btu_pend_retry();
        return;
      }
      // The entry is copied and removed before sending, since sending can change the list it came
      // from.
      tAVDT_OWED owed = ccb.owed[0];
      ccb.num_owed--;
      memmove(&ccb.owed[0], &ccb.owed[1], ccb.num_owed * sizeof(ccb.owed[0]));
      memcpy(p, owed.params, owed.len);
      /* Sending may end the channel, which forgets what is still kept. */
      avdt_msg_finish(&ccb, p_buf, p + owed.len, owed.sig_id, (UINT8)(owed.hdr >> 4),
                      (UINT8)(owed.hdr & 0x03), &ccb.rsp_q);
    }
  }
}

void avdt_msg_send_rsp(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params) {
  UINT16 needed = avdt_msg_room_needed(sig_id, FALSE, p_params);
  if (needed > AVDT_OWED_LEN) {
    /* Security Control content longer than an answer kept may carry: sent from a buffer of
     * its own when one is free, else refused, so that the peer still hears an answer. */
    UINT8 *p_start;
    // While older answers are kept this one may not go ahead of them, and it is too long to be
    // kept itself, so it is refused just as if no buffer were free. The reject uses the same label
    // and can be kept if necessary.
    BT_HDR *p_buf = p_ccb->num_owed == 0 ? avdt_msg_start(needed, &p_start) : NULL;
    if (p_buf == NULL) {
      tAVDT_MSG rej;
      memset(&rej, 0, sizeof(rej));
      rej.hdr.label = p_params->hdr.label;
      rej.hdr.err_code = AVDT_ERR_BAD_STATE;
      avdt_msg_send_rej(p_ccb, sig_id, &rej);
      return;
    }
    UINT8 *p = (*avdt_msg_bld_rsp[sig_id - 1])(p_start, p_params);
    avdt_msg_finish(p_ccb, p_buf, p, sig_id, p_params->hdr.label, AVDT_MSG_TYPE_RSP, &p_ccb->rsp_q);
    return;
  }
  // Built in local storage first, so that the finished bytes can be kept if no buffer is free. The
  // builder data belongs to the caller and might be gone by the time of a later run. Builders used
  // here must stay within AVDT_OWED_LEN.
  UINT8 params[AVDT_OWED_LEN];
  UINT8 *p = (*avdt_msg_bld_rsp[sig_id - 1])(params, p_params);
  avdt_msg_answer(p_ccb, sig_id, p_params->hdr.label, AVDT_MSG_TYPE_RSP, params,
                  (UINT16)(p - params));
}

void avdt_msg_send_rej(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params) {
  AVDT_TRACE_DEBUG("avdt_msg_send_rej");
  UINT8 params[2];
  UINT8 *p = params;
  // The layout depends on the signal: configuration rejects name the category, Start and Suspend
  // name the failing stream in the upper six bits (stream 5 becomes 0x14), and the rest carry the
  // error code alone. avdt_msg_ind parses rejects by the same division.
  if (sig_id == AVDT_SIG_SETCONFIG || sig_id == AVDT_SIG_RECONFIG) {
    *p++ = p_params->hdr.err_param;
    *p++ = p_params->hdr.err_code;
  } else if (sig_id == AVDT_SIG_START || sig_id == AVDT_SIG_SUSPEND) {
    *p++ = (UINT8)(p_params->hdr.err_param << 2);
    *p++ = p_params->hdr.err_code;
  } else if (sig_id != 0) {
    *p++ = p_params->hdr.err_code;
  }
  avdt_msg_answer(p_ccb, sig_id, p_params->hdr.label, AVDT_MSG_TYPE_REJ, params,
                  (UINT16)(p - params));
}

void avdt_msg_send_grej(tAVDT_CCB *p_ccb, UINT8 sig_id, tAVDT_MSG *p_params) {
  AVDT_TRACE_DEBUG("avdt_msg_send_grej");
  // Answers a command whose signal number is unknown. It repeats that number and has no
  // parameters.
  avdt_msg_answer(p_ccb, sig_id, p_params->hdr.label, AVDT_MSG_TYPE_GRJ, NULL, 0);
}

/* Reports a command that failed (timer, lost channel, no buffer) as the peer's rejection. */
void avdt_msg_fail_cmd(tAVDT_CCB *p_ccb, UINT8 sig_id, const UINT8 *p_handles, UINT8 num,
                       UINT8 err_code) {
  // Guards the table lookup below; a number outside the range has no event to report.
  if (sig_id < 1 || sig_id > AVDT_SIG_MAX)
    return;
  // The message is filled in through the ccb member and may be delivered through scb, so both
  // event types must have the message at the same place. avdt_msg_ind relies on the same layout.
  union {
    tAVDT_CCB_EVT ccb;
    tAVDT_SCB_EVT scb;
  } evt;
  memset(&evt, 0, sizeof(evt));
  tAVDT_MSG *p_msg = &evt.ccb.msg;
  p_msg->hdr.err_code = err_code;
  p_msg->hdr.sig_id = sig_id;
  p_msg->hdr.ccb_idx = avdt_ccb_to_idx(p_ccb);
  UINT8 event = avdt_msg_rej_2_evt[sig_id - 1];
  AVDT_TRACE_DEBUG("avdt_ccb_cmd_fail send evt=%d", event & ~AVDT_CCB_MKR);
  if (event & AVDT_CCB_MKR) {
    // The handler needs to know which streams the failed command was for, so the list kept with
    // the command is put back. num must not exceed AVDT_NUM_SEPS.
    if (sig_id == AVDT_SIG_START || sig_id == AVDT_SIG_SUSPEND) {
      memcpy(p_msg->multi.seid_list, p_handles, num);
      p_msg->multi.num_seps = num;
    }
    avdt_ccb_event(p_ccb, (UINT8)(event & ~AVDT_CCB_MKR), &evt.ccb);
  } else if (num > 0) {
    // The stream may have been released since the command was sent; then there is no one left to
    // tell and the failure is dropped.
    tAVDT_SCB *p_scb = avdt_scb_by_hdl(p_handles[0]);
    if (p_scb != NULL)
      avdt_scb_event(p_scb, event, &evt.scb);
  }
}

/*******************************************************************************
 * Receiving.
 ******************************************************************************/

BT_HDR *avdt_msg_asmbl(tAVDT_CCB *p_ccb, BT_HDR *p_buf) {
  // Takes over p_buf in every case: it returns a complete message that the caller must free, or
  // NULL after keeping or freeing the packet. Results have the form of a single packet, with at
  // least two bytes, so avdt_msg_ind needs no length check for the header.
  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT8 pkt_type = (p_buf->len >= 1) ? (UINT8)((p[0] >> 2) & 0x03) : AVDT_PKT_TYPE_SINGLE;
  // Indexed by packet type. A single packet needs header and signal, a start packet also its
  // packet count, and continue and end packets just the header. An empty packet was classed as
  // single above so that it fails here.
  static const UINT8 min_len[] = {2, 3, 1, 1};

  if (p_buf->len < min_len[pkt_type]) {
    AVDT_TRACE_WARNING("Bad length during reassembly");
    GKI_freebuf(p_buf);
    return NULL;
  }

  if (pkt_type == AVDT_PKT_TYPE_SINGLE) {
    // A single packet means the peer has given up the fragmented message, so the partial one is
    // freed and the new packet is used.
    if (p_ccb->p_rx_msg != NULL) {
      AVDT_TRACE_WARNING("Got single during reassembly");
      GKI_freebuf(p_ccb->p_rx_msg);
      p_ccb->p_rx_msg = NULL;
    }
    return p_buf;
  }

  if (pkt_type == AVDT_PKT_TYPE_START) {
    if (p_ccb->p_rx_msg != NULL) {
      AVDT_TRACE_WARNING("Got start during reassembly");
      GKI_freebuf(p_ccb->p_rx_msg);
    }
    /* Drop the packet count: [header][signal][parameters]. */
    p[1] = p[0];
    // The header was copied over the count byte, so moving the start by one leaves the layout of a
    // single packet. The count is not used; the end packet decides when the message is complete.
    // This buffer then collects the later fragments.
    p_buf->offset++;
    p_buf->len--;
    p_ccb->p_rx_msg = p_buf;
    return NULL;
  }

  if (p_ccb->p_rx_msg == NULL) {
    AVDT_TRACE_WARNING("Pkt type=%d out of order", pkt_type);
    GKI_freebuf(p_buf);
    return NULL;
  }

  BT_HDR *p_rx = p_ccb->p_rx_msg;
  UINT16 add = (UINT16)(p_buf->len - 1);
  UINT32 room = (UINT32)GKI_get_buf_size(p_rx) - BT_HDR_SIZE;
  // The fragments are gathered in the start packet's own buffer, so its size limits the whole
  // message. A message that outgrows it is given up, and its remaining fragments are then dropped
  // as out of order.
  if ((UINT32)p_rx->offset + p_rx->len + add > room) {
    GKI_freebuf(p_buf);
    GKI_freebuf(p_rx);
    p_ccb->p_rx_msg = NULL;
    return NULL;
  }
  memcpy((UINT8 *)(p_rx + 1) + p_rx->offset + p_rx->len, p + 1, add);
  p_rx->len = (UINT16)(p_rx->len + add);
  GKI_freebuf(p_buf);

  if (pkt_type == AVDT_PKT_TYPE_END) {
    p_ccb->p_rx_msg = NULL;
    return p_rx;
  }
  return NULL;
}

void avdt_msg_ind(tAVDT_CCB *p_ccb, BT_HDR *p_buf) {
  p_buf = avdt_msg_asmbl(p_ccb, p_buf);
  if (p_buf == NULL)
    return;

  UINT8 *p = (UINT8 *)(p_buf + 1) + p_buf->offset;
  UINT16 len = p_buf->len;
  UINT8 label = p[0] >> 4;
  UINT8 msg_type = p[0] & 0x03;
  UINT8 sig = p[1] & 0x3F;
  UINT8 *p_params = p + 2;
  UINT16 plen = (UINT16)(len - 2);

  union {
    tAVDT_CCB_EVT ccb;
    tAVDT_SCB_EVT scb;
  } evt;
  memset(&evt, 0, sizeof(evt));
  tAVDT_MSG *p_msg = &evt.ccb.msg;
  // Storage for configurations received in commands and in Get Configuration answers. It lives on
  // the stack, so a handler has to copy what it wants to keep before it returns.
  tAVDT_CFG cfg;
  memset(&cfg, 0, sizeof(cfg));
  UINT8 err = 0;

  p_msg->hdr.label = label;
  p_msg->hdr.ccb_idx = avdt_ccb_to_idx(p_ccb);

  if (msg_type == AVDT_MSG_TYPE_CMD)
    avdt_msg_forget_label(p_ccb, label);

  // The outstanding command is left as it is, so its timer goes on running and decides its fate.
  if (msg_type == AVDT_MSG_TYPE_GRJ) {
    AVDT_TRACE_WARNING("Dropping msg msg_type=%d", msg_type);
    GKI_freebuf(p_buf);
    return;
  }

  if (msg_type == AVDT_MSG_TYPE_REJ && len == 2 && p_ccb->p_curr_cmd != NULL) {
    /* A bare reject: the peer does not support the outstanding command. It names no signal
     * we can trust, so only its label ties it to that command; one with another label (a
     * late answer to a command that timed out, or a stray packet) answers nothing. */
    if ((p_ccb->p_curr_cmd->layer_specific >> 4) != label) {
      AVDT_TRACE_WARNING("Cmd not found for rsp sig=%d label=%d", sig, label);
      GKI_freebuf(p_buf);
      return;
    }
    // Takes the signal from our own command and continues as a reject of it, so the handler sees
    // an ordinary refusal with AVDT_ERR_NSC.
    sig = (UINT8)p_ccb->p_curr_cmd->event;
    p_msg->hdr.err_code = AVDT_ERR_NSC;
    plen = 0;
  } else if (sig == 0 || sig > AVDT_SIG_MAX) {
    AVDT_TRACE_WARNING("Dropping msg sig=%d msg_type:%d", sig, msg_type);
    // Only commands get a general reject; an unknown response is dropped, as answering it would
    // make no sense to the peer.
    if (msg_type == AVDT_MSG_TYPE_CMD)
      avdt_msg_send_grej(p_ccb, sig, p_msg);
    GKI_freebuf(p_buf);
    return;
  } else if (msg_type != AVDT_MSG_TYPE_CMD) {
    /* A response must answer the outstanding command before anything is parsed into the
     * requester's storage. */
    if (p_ccb->p_curr_cmd == NULL || p_ccb->p_curr_cmd->event != sig ||
        (p_ccb->p_curr_cmd->layer_specific >> 4) != label) {
      AVDT_TRACE_WARNING("Cmd not found for rsp sig=%d label=%d", sig, label);
      GKI_freebuf(p_buf);
      return;
    }
    if (msg_type == AVDT_MSG_TYPE_RSP) {
      if (sig == AVDT_SIG_DISCOVER) {
        // The procedure that sent the command left its result storage in p_proc_data and, for
        // Discover, the array's capacity in proc_param. The match just made on signal and label
        // guarantees that the pointer is read as the right type.
        p_msg->discover_rsp.p_sep_info = (tAVDT_SEP_INFO *)p_ccb->p_proc_data;
        p_msg->discover_rsp.num_seps = p_ccb->proc_param;
      } else if (sig == AVDT_SIG_GETCAP || sig == AVDT_SIG_GET_ALLCAP) {
        p_msg->svccap.p_cfg = (tAVDT_CFG *)p_ccb->p_proc_data;
      } else if (sig == AVDT_SIG_GETCONFIG) {
        p_msg->svccap.p_cfg = &cfg;
      }
      err = (*avdt_msg_prs_rsp[sig - 1])(p_msg, p_params, plen, sig);
    } else if (sig == AVDT_SIG_SETCONFIG || sig == AVDT_SIG_RECONFIG || sig == AVDT_SIG_START ||
               sig == AVDT_SIG_SUSPEND) {
      // These four rejects consist of a parameter and an error code. For Start and Suspend the
      // first byte is a stream identifier in the upper six bits, otherwise it is the category.
      if (plen < 2) {
        err = AVDT_ERR_LENGTH;
      } else {
        p_msg->hdr.err_param = (sig == AVDT_SIG_START || sig == AVDT_SIG_SUSPEND)
                                   ? (UINT8)(p_params[0] >> 2)
                                   : p_params[0];
        p_msg->hdr.err_code = p_params[1];
      }
    } else if (plen < 1) {
      err = AVDT_ERR_LENGTH;
    } else {
      p_msg->hdr.err_code = p_params[0];
    }
  } else {
    if (sig == AVDT_SIG_SETCONFIG)
      p_msg->config_cmd.p_cfg = &cfg;
    else if (sig == AVDT_SIG_RECONFIG)
      p_msg->reconfig_cmd.p_cfg = &cfg;
    err = (*avdt_msg_prs_cmd[sig - 1])(p_msg, p_params, plen, sig);
  }
  // Set this late because a bare reject gets its signal from the outstanding command.
  p_msg->hdr.sig_id = sig;

  // A bad command is refused, except Abort, which may not be rejected. A bad response is dropped
  // with the timer still running, so the command ends by its time-out as if no answer had come.
  if (err != 0) {
    AVDT_TRACE_WARNING("Parsing failed sig=%d err=0x%x", sig, err);
    if (msg_type == AVDT_MSG_TYPE_CMD && sig != AVDT_SIG_ABORT) {
      p_msg->hdr.err_code = err;
      avdt_msg_send_rej(p_ccb, sig, p_msg);
    }
    GKI_freebuf(p_buf);
    return;
  }

  UINT8 event;
  UINT8 scb_hdl = 0;
  if (msg_type == AVDT_MSG_TYPE_CMD) {
    event = avdt_msg_cmd_2_evt[sig - 1];
    scb_hdl = p_msg->hdr.seid;
  } else {
    // Reached only by a response that matches the outstanding command, so p_curr_cmd is not NULL
    // here. Stopping the timer first keeps it from failing a command that has been answered.
    btu_stop_timer(&p_ccb->timer_entry);
    p_ccb->ret_count = 0;
    BT_HDR *p_cmd = p_ccb->p_curr_cmd;
    UINT8 *p_handles = (UINT8 *)(p_cmd + 1);
    scb_hdl = p_handles[0];
    event =
        (msg_type == AVDT_MSG_TYPE_RSP) ? avdt_msg_rsp_2_evt[sig - 1] : avdt_msg_rej_2_evt[sig - 1];
    if (sig == AVDT_SIG_START || sig == AVDT_SIG_SUSPEND) {
      // A Start or Suspend command has one parameter byte per stream, so its length is the number
      // of streams. The list is restored because the response does not name the streams it
      // accepts.
      UINT8 num = (UINT8)(p_cmd->len > AVDT_NUM_SEPS ? AVDT_NUM_SEPS : p_cmd->len);
      memcpy(p_msg->multi.seid_list, p_handles, num);
      p_msg->multi.num_seps = num;
    }
  }

  if (event & AVDT_CCB_MKR) {
    avdt_ccb_event(p_ccb, (UINT8)(event & ~AVDT_CCB_MKR), &evt.ccb);
  } else {
    tAVDT_SCB *p_scb = avdt_scb_by_hdl(scb_hdl);
    // A response goes to the stream of the command if it still exists. A command must come from
    // the peer that owns the stream or address an idle, unowned one. Set Configuration is let
    // through in any case, so the stream's own machine decides about a stream already in use.
    if (msg_type != AVDT_MSG_TYPE_CMD) {
      if (p_scb != NULL)
        avdt_scb_event(p_scb, event, &evt.scb);
    } else if (p_scb != NULL && ((p_scb->p_ccb == NULL && p_scb->state == AVDT_SCB_IDLE_ST) ||
                                 p_scb->p_ccb == p_ccb || sig == AVDT_SIG_SETCONFIG)) {
      avdt_scb_event(p_scb, event, &evt.scb);
    } else {
      /* A command for a stream configured with another peer, or still closing toward a peer
       * that has gone. An Abort is dropped: no peer aborts a stream it does not share, and an
       * Abort is never rejected. */
      AVDT_TRACE_WARNING("Message received on a wrong SEID (%u)", scb_hdl);
      if (sig != AVDT_SIG_ABORT) {
        p_msg->hdr.err_code = AVDT_ERR_SEID;
        p_msg->hdr.err_param = 0;
        avdt_msg_send_rej(p_ccb, sig, p_msg);
      }
    }
  }

  // Freed only after the handlers ran, because Security Control content is passed as a pointer
  // into this buffer.
  GKI_freebuf(p_buf);
  // Comes last, since the handles and length of p_curr_cmd are read above and the handler of the
  // response should finish before the channel hears that the command is done.
  if (msg_type != AVDT_MSG_TYPE_CMD)
    avdt_ccb_event(p_ccb, AVDT_CCB_RCVRSP_EVT, NULL);
}

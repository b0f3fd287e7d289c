/* RFCOMM frames: the FCS, the builders of every frame and multiplexer message, the parser of
 * received frames and the decoder of the multiplexer messages on DLCI 0. */
#include <array>

#include "disp/hcidisp.h"
#include "stack/btu/btu.h"
#include "stack/rfcomm/rfc_int.h"

/* CRC-8 of the frame check sequence: reflected polynomial x^8 + x^2 + x + 1 (0xE0). */
static constexpr std::array<UINT8, 256> rfc_make_crc_table() {
  std::array<UINT8, 256> t{};
  for (int i = 0; i < 256; i++) {
    UINT8 crc = (UINT8)i;
    for (int b = 0; b < 8; b++)
      crc = (crc & 1) ? (UINT8)((crc >> 1) ^ 0xE0) : (UINT8)(crc >> 1);
    t[i] = crc;
  }
  return t;
}
static constexpr std::array<UINT8, 256> rfc_crc_table = rfc_make_crc_table();

UINT8 rfc_calc_fcs(UINT16 len, UINT8 *p) {
  if (len == 0)
    return 0;
  UINT8 fcs = 0xFF;
  while (len--)
    fcs = rfc_crc_table[fcs ^ *p++];
  return (UINT8)(0xFF - fcs);
}

BOOLEAN rfc_check_fcs(UINT16 len, UINT8 *p, UINT8 received_fcs) {
  UINT8 fcs = 0xFF;
  while (len--)
    fcs = rfc_crc_table[fcs ^ *p++];
  fcs = rfc_crc_table[fcs ^ received_fcs];
  return fcs == 0xCF;
}

static UINT8 rfc_cr(tRFC_MCB *p_mcb, BOOLEAN is_command) {
  /* Commands carry C/R = 1 from the initiator, responses C/R = 1 from the responder. */
  return (is_command ? p_mcb->is_initiator : !p_mcb->is_initiator) ? RFCOMM_CR_MASK : 0;
}

static UINT8 *rfc_data(BT_HDR *p_buf) {
  return (UINT8 *)(p_buf + 1) + p_buf->offset;
}

/* A control frame's buffer with its address, control and empty length octets written. */
static BT_HDR *rfc_ctrl_buf(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 control) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(RFC_CMD_POOL_ID);
  if (p_buf == NULL)
    return NULL;
  p_buf->offset = RFC_HDR_OFFSET;
  p_buf->layer_specific = 0;
  UINT8 *p = rfc_data(p_buf);
  p[0] = (UINT8)((dlci << 2) | rfc_cr(p_mcb, is_command) | RFCOMM_EA);
  p[1] = control;
  p[2] = 0x01;
  return p_buf;
}

/* SABM, UA, DM and DISC: address, control, empty length, FCS over all three. FALSE when no
 * buffer was had: nothing was sent. */
static BOOLEAN rfc_send_ctrl_frame(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 control) {
  BT_HDR *p_buf = rfc_ctrl_buf(p_mcb, dlci, is_command, control);
  if (p_buf == NULL)
    return FALSE;
  UINT8 *p = rfc_data(p_buf);
  p[3] = rfc_calc_fcs(3, p);
  p_buf->len = 4;
  rfc_check_send_cmd(p_mcb, p_buf);
  return TRUE;
}

/* A frame that found no buffer: the multiplexer owes it, and the stack task sends it a second
 * later. */
void rfc_owe_frame(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 what) {
  if (dlci >= RFC_PORT_INX_SIZE)
    return;
  p_mcb->owed[dlci] |= what;
  btu_pend_retry();
}

BOOLEAN rfc_send_sabme(tRFC_MCB *p_mcb, UINT8 dlci) {
  return rfc_send_ctrl_frame(p_mcb, dlci, TRUE, RFCOMM_SABME | RFCOMM_PF);
}

/* UA or DM answering the peer's latest frame on the DLCI: it takes the place of one still owed
 * there for an earlier frame (a DM owed for data before the peer's SABM must not follow the
 * UA that opens the DLC). */
static void rfc_send_ua_dm(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 control, UINT8 what) {
  if (dlci < RFC_PORT_INX_SIZE)
    p_mcb->owed[dlci] &= (UINT8) ~(RFC_OWE_UA | RFC_OWE_DM | RFC_OWE_DM_F);
  if (!rfc_send_ctrl_frame(p_mcb, dlci, FALSE, control))
    rfc_owe_frame(p_mcb, dlci, what);
}

void rfc_send_ua(tRFC_MCB *p_mcb, UINT8 dlci) {
  rfc_send_ua_dm(p_mcb, dlci, RFCOMM_UA | RFCOMM_PF, RFC_OWE_UA);
}

void rfc_send_dm(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN pf) {
  rfc_send_ua_dm(p_mcb, dlci, (UINT8)(RFCOMM_DM | (pf ? RFCOMM_PF : 0)),
                 pf ? RFC_OWE_DM_F : RFC_OWE_DM);
}

void rfc_send_disc(tRFC_MCB *p_mcb, UINT8 dlci) {
  rfc_send_ctrl_frame(p_mcb, dlci, TRUE, RFCOMM_DISC | RFCOMM_PF);
}

/* While L2CAP is congested a new grant joins the DLC's credit frame that already waits (the
 * frame's check sum covers only its address and control fields), so that a peer cannot make
 * the queue hold a frame per grant. */
BOOLEAN rfc_send_credit(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 credit) {
  if (p_mcb->l2cap_congested) {
    for (BT_HDR *p_w = (BT_HDR *)GKI_getfirst(&p_mcb->cmd_q); p_w != NULL;
         p_w = (BT_HDR *)GKI_getnext(p_w)) {
      UINT8 *p = rfc_data(p_w);
      if (p_w->len == 5 && (p[0] >> 2) == dlci && p[1] == (RFCOMM_UIH | RFCOMM_PF)) {
        p[3] = (UINT8)(p[3] + credit < 0xFF ? p[3] + credit : 0xFF);
        return TRUE;
      }
    }
  }
  BT_HDR *p_buf = rfc_ctrl_buf(p_mcb, dlci, TRUE, RFCOMM_UIH | RFCOMM_PF);
  if (p_buf == NULL)
    return FALSE;
  UINT8 *p = rfc_data(p_buf);
  p[3] = credit;
  p[4] = rfc_calc_fcs(2, p);
  p_buf->len = 5;
  rfc_check_send_cmd(p_mcb, p_buf);
  return TRUE;
}

/* Frames user data in place: the header goes in front of the data by moving the offset back,
 * the FCS after it. layer_specific carries the credits to grant with this frame. */
void rfc_send_buf_uih(tRFC_MCB *p_mcb, UINT8 dlci, BT_HDR *p_buf) {
  UINT8 credit = (dlci != 0) ? (UINT8)p_buf->layer_specific : 0;
  UINT16 hdr = (UINT16)((p_buf->len >= 128 ? 4 : 3) + (credit ? 1 : 0));
  /* A caller's buffer must leave room for the header in front and the FCS behind. */
  if (p_buf->offset < hdr ||
      BT_HDR_SIZE + p_buf->offset + p_buf->len + 1u > GKI_get_buf_size(p_buf)) {
    RFCOMM_TRACE_ERROR("rfc_send_buf_uih no room offset:%d len:%d", p_buf->offset, p_buf->len);
    GKI_freebuf(p_buf);
    return;
  }
  UINT16 len = p_buf->len;
  p_buf->offset = (UINT16)(p_buf->offset - hdr);
  p_buf->len = (UINT16)(p_buf->len + hdr);
  UINT8 *p = rfc_data(p_buf);
  UINT8 *p_hdr = p;
  *p++ = (UINT8)((dlci << 2) | rfc_cr(p_mcb, TRUE) | RFCOMM_EA);
  *p++ = credit ? (RFCOMM_UIH | RFCOMM_PF) : RFCOMM_UIH;
  if (len < 128) {
    *p++ = (UINT8)((len << 1) | RFCOMM_EA);
  } else {
    *p++ = (UINT8)(len << 1);
    *p++ = (UINT8)(len >> 7);
  }
  if (credit)
    *p++ = credit;
  p_hdr[p_buf->len] = rfc_calc_fcs(2, p_hdr);
  p_buf->len++;
  p_buf->layer_specific = 0;

  if (dlci == 0) {
    rfc_check_send_cmd(p_mcb, p_buf);
  } else {
    DispRFCOMMFrame(p_buf, FALSE);
    L2CA_DataWrite(p_mcb->lcid, p_buf);
  }
}

/* A multiplexer message on DLCI 0: type and length written in front of the value that starts
 * at p_val (already in the buffer), the UIH header in front of that. */
static void rfc_send_mx(tRFC_MCB *p_mcb, BT_HDR *p_buf, UINT8 type, BOOLEAN is_command) {
  UINT16 val_len = p_buf->len;
  UINT16 mx_hdr = (UINT16)(val_len < 128 ? 2 : 3);
  p_buf->offset = (UINT16)(p_buf->offset - mx_hdr);
  p_buf->len = (UINT16)(p_buf->len + mx_hdr);
  UINT8 *p = rfc_data(p_buf);
  *p++ = (UINT8)(type | (is_command ? RFCOMM_CR_MASK : 0) | RFCOMM_EA);
  /* The message length carries an EA bit in every octet: seven bits each. */
  if (val_len < 128) {
    *p++ = (UINT8)((val_len << 1) | RFCOMM_EA);
  } else {
    *p++ = (UINT8)(val_len << 1);
    *p++ = (UINT8)(((val_len >> 7) << 1) | RFCOMM_EA);
  }
  p_buf->layer_specific = 0;
  rfc_send_buf_uih(p_mcb, 0, p_buf);
}

/* A buffer for a message value of len octets, leaving room for both headers. */
static BT_HDR *rfc_mx_buf(UINT16 len, UINT8 **pp) {
  BT_HDR *p_buf = (BT_HDR *)GKI_getpoolbuf(RFC_CMD_POOL_ID);
  if (p_buf == NULL)
    return NULL;
  p_buf->offset = RFC_HDR_OFFSET + 7;
  p_buf->len = len;
  *pp = rfc_data(p_buf);
  return p_buf;
}

BOOLEAN rfc_send_pn(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, UINT16 mtu, UINT8 cl,
                    UINT8 k) {
  UINT8 *p;
  BT_HDR *p_buf = rfc_mx_buf(8, &p);
  if (p_buf == NULL)
    return FALSE;
  p[0] = dlci;
  p[1] = cl;
  p[2] = is_command ? 0 : rfc_cb.rfc.rx_frame.u.pn.priority;
  p[3] = 0;
  p[4] = (UINT8)mtu;
  p[5] = (UINT8)(mtu >> 8);
  p[6] = 0;
  p[7] = k;
  rfc_send_mx(p_mcb, p_buf, RFCOMM_MX_PN, is_command);
  return TRUE;
}

static UINT8 rfc_dlci_octet(UINT8 dlci) {
  return (UINT8)((dlci << 2) | 0x03);
}

BOOLEAN rfc_send_msc(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_CTRL *p_pars) {
  UINT8 *p;
  UINT8 sig = p_pars->modem_signal;
  BT_HDR *p_buf = rfc_mx_buf(p_pars->break_signal ? 3 : 2, &p);
  if (p_buf == NULL)
    return FALSE;
  p[0] = rfc_dlci_octet(dlci);
  p[1] = (UINT8)(MSC_EA | (p_pars->fc ? MSC_FC : 0) | ((sig & PORT_DTRDSR_ON) ? MSC_RTC : 0) |
                 ((sig & PORT_CTSRTS_ON) ? MSC_RTR : 0) | ((sig & PORT_RING_ON) ? MSC_IC : 0) |
                 ((sig & PORT_DCD_ON) ? MSC_DV : 0));
  if (p_pars->break_signal)
    p[2] = (UINT8)((p_pars->break_signal << 4) | 0x03);
  rfc_send_mx(p_mcb, p_buf, RFCOMM_MX_MSC, is_command);
  return TRUE;
}

BOOLEAN rfc_send_rpn(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, tPORT_STATE *p_pars,
                     UINT16 mask) {
  UINT8 *p;
  BT_HDR *p_buf = rfc_mx_buf(p_pars ? 8 : 1, &p);
  if (p_buf == NULL)
    return FALSE;
  p[0] = rfc_dlci_octet(dlci);
  if (p_pars) {
    p[1] = p_pars->baud_rate;
    p[2] = (UINT8)(p_pars->byte_size | (p_pars->stop_bits << 2) | (p_pars->parity << 3) |
                   (p_pars->parity_type << 4));
    p[3] = p_pars->fc_type;
    p[4] = p_pars->xon_char;
    p[5] = p_pars->xoff_char;
    p[6] = (UINT8)mask;
    p[7] = (UINT8)(mask >> 8);
  }
  /* An answer on the DLCI takes the place of the one owed there for the peer's earlier RPN
   * without a port, which must not follow it. */
  if (!is_command && dlci != 0 && dlci < RFC_PORT_INX_SIZE)
    p_mcb->owed[dlci] &= (UINT8)~RFC_OWE_RPN;
  rfc_send_mx(p_mcb, p_buf, RFCOMM_MX_RPN, is_command);
  return TRUE;
}

BOOLEAN rfc_send_rls(tRFC_MCB *p_mcb, UINT8 dlci, BOOLEAN is_command, UINT8 status) {
  UINT8 *p;
  BT_HDR *p_buf = rfc_mx_buf(2, &p);
  if (p_buf == NULL)
    return FALSE;
  p[0] = rfc_dlci_octet(dlci);
  p[1] = (UINT8)(status | 0x01);
  /* Likewise for the RLS answer owed on the DLCI without a port. */
  if (!is_command && dlci != 0 && dlci < RFC_PORT_INX_SIZE)
    p_mcb->owed[dlci] &= (UINT8)~RFC_OWE_RLS;
  rfc_send_mx(p_mcb, p_buf, RFCOMM_MX_RLS, is_command);
  return TRUE;
}

/* FCon or FCoff, both without a value. */
static BOOLEAN rfc_send_fc(tRFC_MCB *p_mcb, UINT8 type, BOOLEAN is_command) {
  UINT8 *p;
  BT_HDR *p_buf = rfc_mx_buf(0, &p);
  if (p_buf == NULL)
    return FALSE;
  rfc_send_mx(p_mcb, p_buf, type, is_command);
  return TRUE;
}

/* Our command goes or not; an answer replaces the one owed to the peer's earlier FCon or
 * FCoff (the peer takes the last answer it gets for our view of the flow). */
static void rfc_send_fc_or_owe(tRFC_MCB *p_mcb, UINT8 type, BOOLEAN is_command, UINT8 what) {
  if (is_command) {
    rfc_send_fc(p_mcb, type, TRUE);
    return;
  }
  p_mcb->owed[0] &= (UINT8) ~(RFC_OWE_FCON | RFC_OWE_FCOFF);
  if (!rfc_send_fc(p_mcb, type, FALSE))
    rfc_owe_frame(p_mcb, 0, what);
}

void rfc_send_fcon(tRFC_MCB *p_mcb, BOOLEAN is_command) {
  rfc_send_fc_or_owe(p_mcb, RFCOMM_MX_FCON, is_command, RFC_OWE_FCON);
}

void rfc_send_fcoff(tRFC_MCB *p_mcb, BOOLEAN is_command) {
  rfc_send_fc_or_owe(p_mcb, RFCOMM_MX_FCOFF, is_command, RFC_OWE_FCOFF);
}

static void rfc_send_nsc_octet(tRFC_MCB *p_mcb, UINT8 type);

void rfc_send_rpn_unbound(tRFC_MCB *p_mcb, UINT8 dlci, tPORT_STATE *p_pars) {
  if (dlci == 0 || dlci >= RFC_PORT_INX_SIZE || rfc_send_rpn(p_mcb, dlci, FALSE, p_pars, 0))
    return;
  p_mcb->rpn_owed[dlci] = *p_pars;
  rfc_owe_frame(p_mcb, dlci, RFC_OWE_RPN);
}

void rfc_send_rls_unbound(tRFC_MCB *p_mcb, UINT8 dlci, UINT8 status) {
  if (dlci == 0 || dlci >= RFC_PORT_INX_SIZE || rfc_send_rls(p_mcb, dlci, FALSE, status))
    return;
  p_mcb->rls_owed[dlci] = status;
  rfc_owe_frame(p_mcb, dlci, RFC_OWE_RLS);
}

void rfc_settle_unbound(tRFC_MCB *p_mcb, UINT8 dlci) {
  if (dlci == 0 || dlci >= RFC_PORT_INX_SIZE)
    return;
  UINT8 owed = p_mcb->owed[dlci] & (RFC_OWE_RPN | RFC_OWE_RLS);
  if (owed == 0)
    return;
  if (p_mcb->state != RFC_MX_STATE_CONNECTED) {
    p_mcb->owed[dlci] &= (UINT8) ~(RFC_OWE_RPN | RFC_OWE_RLS);
    return;
  }
  /* What finds no buffer stays owed: rfc_settle_mx sends it ahead of the DLC's UA. */
  if (owed & RFC_OWE_RPN) {
    tPORT_STATE pars = p_mcb->rpn_owed[dlci];
    rfc_send_rpn(p_mcb, dlci, FALSE, &pars, 0);
  }
  if (owed & RFC_OWE_RLS)
    rfc_send_rls(p_mcb, dlci, FALSE, p_mcb->rls_owed[dlci]);
}

void rfc_settle_mx(void) {
  for (tRFC_MCB &mcb : rfc_cb.port.rfc_mcb) {
    for (UINT8 dlci = 0; dlci < RFC_PORT_INX_SIZE; dlci++) {
      UINT8 owed = mcb.owed[dlci];
      if (owed == 0)
        continue;
      mcb.owed[dlci] = 0;
      /* The NSCs owed are taken off the list, to be owed anew in turn when still unsent. */
      UINT8 nsc[RFC_NSC_TYPES];
      UINT8 nsc_count = 0;
      if (dlci == 0 && (owed & RFC_OWE_NSC)) {
        nsc_count = mcb.nsc_owed_count;
        memcpy(nsc, mcb.nsc_owed, nsc_count);
        mcb.nsc_owed_count = 0;
      }
      if (dlci == 0 && (owed & RFC_OWE_SABM) && mcb.state == RFC_MX_STATE_SABME_WAIT_UA)
        rfc_mx_send_sabme(&mcb);
      if (mcb.state != RFC_MX_STATE_CONNECTED)
        continue;
      /* Each is owed anew when there is still no buffer. The answers for no port came for the
       * peer's commands before the frame a UA or DM answers (a port took the DLCI since, at the
       * earliest, with that frame): they go first, ahead of the DLC a port took there. */
      if (dlci != 0 && (owed & RFC_OWE_RPN)) {
        tPORT_STATE pars = mcb.rpn_owed[dlci];
        rfc_send_rpn_unbound(&mcb, dlci, &pars);
      }
      if (dlci != 0 && (owed & RFC_OWE_RLS))
        rfc_send_rls_unbound(&mcb, dlci, mcb.rls_owed[dlci]);
      if (owed & RFC_OWE_UA)
        rfc_send_ua(&mcb, dlci);
      if (owed & RFC_OWE_DM)
        rfc_send_dm(&mcb, dlci, FALSE);
      if (owed & RFC_OWE_DM_F)
        rfc_send_dm(&mcb, dlci, TRUE);
      if (dlci == 0) {
        if (owed & RFC_OWE_FCOFF)
          rfc_send_fcoff(&mcb, FALSE);
        if (owed & RFC_OWE_FCON)
          rfc_send_fcon(&mcb, FALSE);
        for (UINT8 i = 0; i < nsc_count; i++)
          rfc_send_nsc_octet(&mcb, nsc[i]);
      }
    }
  }
}

void rfc_send_test(tRFC_MCB *p_mcb, BOOLEAN is_command, BT_HDR *p_buf) {
  /* Both headers take at most 7 octets in front, the FCS one behind. The data moves within
   * its own buffer when that has room (the peer's frame, echoed without needing another
   * buffer, which the pools may lack). */
  if ((p_buf->offset < RFC_TEST_OFFSET ||
       BT_HDR_SIZE + p_buf->offset + p_buf->len + 1u > GKI_get_buf_size(p_buf)) &&
      BT_HDR_SIZE + RFC_TEST_OFFSET + p_buf->len + 1u <= GKI_get_buf_size(p_buf)) {
    memmove((UINT8 *)(p_buf + 1) + RFC_TEST_OFFSET, rfc_data(p_buf), p_buf->len);
    p_buf->offset = RFC_TEST_OFFSET;
  }
  if (p_buf->offset < RFC_TEST_OFFSET ||
      BT_HDR_SIZE + p_buf->offset + p_buf->len + 1u > GKI_get_buf_size(p_buf)) {
    BT_HDR *p_new = (BT_HDR *)GKI_getpoolbuf(RFC_CMD_POOL_ID);
    if (p_new == NULL ||
        BT_HDR_SIZE + RFC_TEST_OFFSET + p_buf->len + 1u > GKI_get_buf_size(p_new)) {
      RFCOMM_TRACE_ERROR("PORT_NO_MEM");
      if (p_new)
        GKI_freebuf(p_new);
      GKI_freebuf(p_buf);
      return;
    }
    p_new->offset = RFC_TEST_OFFSET;
    p_new->len = p_buf->len;
    memcpy(rfc_data(p_new), rfc_data(p_buf), p_buf->len);
    GKI_freebuf(p_buf);
    p_buf = p_new;
  }
  rfc_send_mx(p_mcb, p_buf, RFCOMM_MX_TEST, is_command);
}

/* NSC naming the type octet of the command it answers; owed when no buffer was had (once per
 * type: see nsc_owed). */
static void rfc_send_nsc_octet(tRFC_MCB *p_mcb, UINT8 type) {
  UINT8 *p;
  BT_HDR *p_buf = rfc_mx_buf(1, &p);
  if (p_buf == NULL) {
    for (UINT8 i = 0; i < p_mcb->nsc_owed_count; i++)
      if (p_mcb->nsc_owed[i] == type)
        return;
    if (p_mcb->nsc_owed_count >= RFC_NSC_TYPES)
      return;
    p_mcb->nsc_owed[p_mcb->nsc_owed_count++] = type;
    rfc_owe_frame(p_mcb, 0, RFC_OWE_NSC);
    return;
  }
  p[0] = type;
  rfc_send_mx(p_mcb, p_buf, RFCOMM_MX_NSC, FALSE);
}

void rfc_send_nsc(tRFC_MCB *p_mcb) {
  MX_FRAME *f = &rfc_cb.rfc.rx_frame;
  rfc_send_nsc_octet(p_mcb, (UINT8)(f->type | f->ea | (f->cr << 1)));
}

static BOOLEAN rfc_valid_dlci(UINT8 dlci) {
  return dlci == 0 || (dlci >= 2 && dlci <= RFCOMM_MAX_DLCI);
}

UINT8 rfc_parse_data(tRFC_MCB *p_mcb, MX_FRAME *p_frame, BT_HDR *p_buf) {
  UINT8 *p_start = rfc_data(p_buf);
  UINT8 *p = p_start;
  UINT16 buf_len = p_buf->len;

  if (buf_len <= 2) {
    RFCOMM_TRACE_ERROR("Bad Length1: %d", buf_len);
    return RFC_EV_BAD_FRAME;
  }
  p_frame->ea = p[0] & RFCOMM_EA;
  p_frame->cr = (p[0] >> 1) & 0x01;
  p_frame->dlci = p[0] >> 2;
  if (!p_frame->ea) {
    RFCOMM_TRACE_ERROR("Bad Address(EA must be 1)");
    return RFC_EV_BAD_FRAME;
  }
  p_frame->type = p[1] & ~RFCOMM_PF;
  p_frame->pf = (p[1] >> 4) & 0x01;
  UINT16 hdr;
  UINT16 len;
  if (p[2] & RFCOMM_EA) {
    len = p[2] >> 1;
    hdr = 3;
  } else {
    if (buf_len < 4) {
      RFCOMM_TRACE_ERROR("Bad Length1: %d", buf_len);
      return RFC_EV_BAD_FRAME;
    }
    len = (UINT16)((p[2] >> 1) + (p[3] << 7));
    hdr = 4;
  }

  p_frame->credit = 0;
  UINT16 credit_len = 0;
  if (p_frame->type == RFCOMM_UIH && p_mcb->flow == RFC_FLOW_CREDIT && p_frame->pf &&
      p_frame->dlci != 0) {
    if (buf_len < hdr + 2) {
      RFCOMM_TRACE_ERROR("Bad Length2 %d %d", len, buf_len);
      return RFC_EV_BAD_FRAME;
    }
    p_frame->credit = p[hdr];
    credit_len = 1;
  }

  /* The length field counts what lies between the header (and credit) and the FCS. */
  if (buf_len < hdr + credit_len + 1u || len != buf_len - hdr - credit_len - 1) {
    RFCOMM_TRACE_ERROR("Bad Length2 %d %d", len, buf_len);
    return RFC_EV_BAD_FRAME;
  }
  UINT8 fcs = p_start[buf_len - 1];
  BOOLEAN peer_cmd = RFCOMM_IS_PEER_CMD(p_mcb, p_frame->cr);
  BOOLEAN dlci_ok = rfc_valid_dlci(p_frame->dlci);
  UINT8 event;

  switch (p_frame->type) {
    case RFCOMM_SABME:
    case RFCOMM_DISC:
      if (!peer_cmd || !p_frame->pf || len != 0 || !dlci_ok || !rfc_check_fcs(3, p_start, fcs)) {
        RFCOMM_TRACE_ERROR(p_frame->type == RFCOMM_SABME ? "Bad SABME" : "Bad DISC");
        return RFC_EV_BAD_FRAME;
      }
      event = (p_frame->type == RFCOMM_SABME) ? RFC_EV_SABME : RFC_EV_DISC;
      break;
    case RFCOMM_UA:
    case RFCOMM_DM:
      if (peer_cmd || len != 0 || !dlci_ok || (p_frame->type == RFCOMM_UA && !p_frame->pf) ||
          !rfc_check_fcs(3, p_start, fcs)) {
        RFCOMM_TRACE_ERROR(p_frame->type == RFCOMM_UA ? "Bad UA" : "Bad DM");
        return RFC_EV_BAD_FRAME;
      }
      event = (p_frame->type == RFCOMM_UA) ? RFC_EV_UA : RFC_EV_DM;
      break;
    case RFCOMM_UIH:
      if (!dlci_ok) {
        RFCOMM_TRACE_ERROR("Bad UIH - invalid DLCI");
        return RFC_EV_BAD_FRAME;
      }
      if (!rfc_check_fcs(2, p_start, fcs)) {
        RFCOMM_TRACE_ERROR("Bad UIH - FCS");
        return RFC_EV_BAD_FRAME;
      }
      if (!peer_cmd)
        RFCOMM_TRACE_ERROR("Bad UIH - response");
      event = RFC_EV_UIH;
      break;
    default:
      return RFC_EV_BAD_FRAME;
  }

  p_buf->offset = (UINT16)(p_buf->offset + hdr + credit_len);
  p_buf->len = len;
  return event;
}

void rfc_process_mx_message(tRFC_MCB *p_mcb, BT_HDR *p_buf) {
  UINT8 *p = rfc_data(p_buf);
  UINT16 length = p_buf->len;
  MX_FRAME *f = &rfc_cb.rfc.rx_frame;

  if (length == 0 || !(p[0] & RFCOMM_EA)) {
    RFCOMM_TRACE_ERROR("Illegal MX Frame ea:%d len:%d", length ? (p[0] & RFCOMM_EA) : 0, length);
    GKI_freebuf(p_buf);
    return;
  }
  f->ea = p[0] & RFCOMM_EA;
  f->cr = (p[0] >> 1) & 0x01;
  f->type = p[0] & 0xFC;
  BOOLEAN is_command = f->cr;
  p++;
  length--;

  UINT16 mx_len = 0;
  BOOLEAN len_ok = FALSE;
  if (length >= 1 && (p[0] & RFCOMM_EA)) {
    mx_len = p[0] >> 1;
    p++;
    length--;
    len_ok = TRUE;
  } else if (length >= 2 && (p[1] & RFCOMM_EA)) {
    mx_len = (UINT16)((p[0] >> 1) | ((p[1] >> 1) << 7));
    p += 2;
    length = (UINT16)(length - 2);
    len_ok = TRUE;
  }
  if (!len_ok || mx_len != length) {
    RFCOMM_TRACE_ERROR("Bad MX frame");
    GKI_freebuf(p_buf);
    if (is_command)
      rfc_send_nsc(p_mcb);
    return;
  }

  /* The DLCI octet of RPN, MSC and RLS: EA and C/R set, a DLCI of 2-61. */
  BOOLEAN dlci_octet_ok =
      mx_len >= 1 && (p[0] & 0x03) == 0x03 && (p[0] >> 2) >= 2 && (p[0] >> 2) <= RFCOMM_MAX_DLCI;

  switch (f->type) {
    case RFCOMM_MX_PN:
      if (mx_len != 8)
        break;
      f->u.pn.dlci = p[0] & 0x3F;
      f->u.pn.frame_type = p[1] & 0x0F;
      f->u.pn.conv_layer = p[1] & 0xF0;
      f->u.pn.priority = p[2] & 0x3F;
      f->u.pn.t1 = p[3];
      f->u.pn.mtu = (UINT16)(p[4] | (p[5] << 8));
      f->u.pn.n2 = p[6];
      f->u.pn.k = p[7] & 0x07;
      if (f->u.pn.dlci < 2 || f->u.pn.dlci > RFCOMM_MAX_DLCI || f->u.pn.mtu < 23 ||
          f->u.pn.mtu > 32767) {
        RFCOMM_TRACE_ERROR("Bad PN frame");
        break;
      }
      GKI_freebuf(p_buf);
      rfc_process_pn(p_mcb, is_command, f);
      return;

    case RFCOMM_MX_TEST:
      if (mx_len == 0)
        break;
      f->u.test.p_data = p;
      f->u.test.data_len = mx_len;
      p_buf->offset = (UINT16)(p - (UINT8 *)(p_buf + 1));
      p_buf->len = mx_len;
      if (!is_command)
        rfc_process_test_rsp(p_mcb, p_buf);
      else if (p_mcb->l2cap_congested)
        GKI_freebuf(p_buf); /* an echo would only wait in the command queue */
      else
        rfc_send_test(p_mcb, FALSE, p_buf);
      return;

    case RFCOMM_MX_FCON:
    case RFCOMM_MX_FCOFF:
      if (mx_len != 0)
        break;
      GKI_freebuf(p_buf);
      if (f->type == RFCOMM_MX_FCON)
        rfc_process_fcon(p_mcb, is_command);
      else
        rfc_process_fcoff(p_mcb, is_command);
      return;

    case RFCOMM_MX_MSC:
      /* Only lengths 2 and 3 carry a signal octet. */
      if (!dlci_octet_ok || (mx_len != 2 && mx_len != 3)) {
        RFCOMM_TRACE_ERROR("Bad MSC frame");
        break;
      }
      f->u.msc.dlci = p[0] >> 2;
      f->u.msc.signals = p[1];
      if (mx_len == 3) {
        f->u.msc.break_present = p[2] & MSC_BREAK;
        f->u.msc.break_duration = p[2] >> 4;
      } else {
        f->u.msc.break_present = 0;
        f->u.msc.break_duration = 0;
      }
      GKI_freebuf(p_buf);
      rfc_process_msc(p_mcb, is_command, f);
      return;

    case RFCOMM_MX_NSC:
      if (mx_len != 1 || !f->cr)
        break;
      f->u.nsc.ea = p[0] & RFCOMM_EA;
      f->u.nsc.cr = (p[0] >> 1) & 0x01;
      f->u.nsc.type = p[0] & 0xFC;
      GKI_freebuf(p_buf);
      rfc_process_nsc(p_mcb, f);
      return;

    case RFCOMM_MX_RPN:
      if ((mx_len != 1 && mx_len != 8) || !dlci_octet_ok) {
        RFCOMM_TRACE_ERROR("Bad RPN frame");
        break;
      }
      f->u.rpn.dlci = p[0] >> 2;
      f->u.rpn.is_request = (mx_len == 1);
      if (mx_len == 8) {
        f->u.rpn.baud_rate = p[1];
        f->u.rpn.byte_size = p[2] & 0x03;
        f->u.rpn.stop_bits = (p[2] >> 2) & 0x01;
        f->u.rpn.parity = (p[2] >> 3) & 0x01;
        f->u.rpn.parity_type = (p[2] >> 4) & 0x03;
        f->u.rpn.fc_type = p[3] & 0x3F;
        f->u.rpn.xon_char = p[4];
        f->u.rpn.xoff_char = p[5];
        f->u.rpn.param_mask = (UINT16)((p[6] | (p[7] << 8)) & RFCOMM_RPN_PM_MASK);
      }
      GKI_freebuf(p_buf);
      rfc_process_rpn(p_mcb, is_command, f->u.rpn.is_request, f);
      return;

    case RFCOMM_MX_RLS:
      if (mx_len != 2 || !dlci_octet_ok)
        break;
      f->u.rls.dlci = p[0] >> 2;
      f->u.rls.line_status = p[1] & 0xFE;
      GKI_freebuf(p_buf);
      rfc_process_rls(p_mcb, is_command, f);
      return;

    default:
      break;
  }

  /* Unknown or malformed: dropped, and a command is answered with NSC. */
  GKI_freebuf(p_buf);
  if (is_command)
    rfc_send_nsc(p_mcb);
}

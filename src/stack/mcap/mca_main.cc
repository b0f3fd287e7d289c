/* MCAP's control block, the lookups and allocators of its fixed tables, the response timer,
 * and the registration and endpoint functions. */
#include <string.h>

#include "stack/btm/btm_int.h"
#include "stack/btu/btu.h"
#include "stack/mcap/mca_int.h"

// Keeps all MCAP state in one block of fixed arrays and resolves handles against it. Ownership
// follows from position: each registration has MCA_NUM_LINKS consecutive control channel slots,
// and each of those has MCA_NUM_MDLS consecutive data channel slots. A registration is in use
// while its p_cback is set, a channel while its state is not the null state. MCA_Init must run
// first, then MCA_Register yields the handle that MCA_CreateDep needs. Closing and timeouts reach
// the channels as events.
tMCA_CB mca_cb;

void MCA_Init(void) {
  memset(&mca_cb, 0, sizeof(mca_cb));
  mca_cb.trace_level = BT_TRACE_LEVEL_DEBUG;
  btu_register_settle(mca_settle);
}

UINT8 MCA_SetTraceLevel(UINT8 level) {
  if (level != 0xFF)
    zivo_trace_level_store(mca_cb.trace_level, level);
  return zivo_trace_level_load(mca_cb.trace_level);
}

/* ---- registrations ---- */

tMCA_HANDLE mca_handle_by_cpsm(UINT16 psm) {
  // Slot i answers as handle i + 1, which keeps 0 free to mean that no registration has this PSM.
  for (int i = 0; i < MCA_NUM_REGS; i++)
    if (mca_cb.rcb[i].p_cback != NULL && mca_cb.rcb[i].reg.ctrl_psm == psm)
      return (tMCA_HANDLE)(i + 1);
  return 0;
}

tMCA_HANDLE mca_handle_by_dpsm(UINT16 psm) {
  for (int i = 0; i < MCA_NUM_REGS; i++)
    if (mca_cb.rcb[i].p_cback != NULL && mca_cb.rcb[i].reg.data_psm == psm)
      return (tMCA_HANDLE)(i + 1);
  return 0;
}

// The slot is not claimed here: it counts as free until the caller sets p_cback, as MCA_Register
// does last. A second call before that would hand out the same slot.
tMCA_RCB *mca_rcb_alloc(tMCA_REG *p_reg) {
  for (int i = 0; i < MCA_NUM_REGS; i++) {
    tMCA_RCB *p_rcb = &mca_cb.rcb[i];
    if (p_rcb->p_cback == NULL) {
      memset(p_rcb, 0, sizeof(*p_rcb));
      p_rcb->reg = *p_reg;
      return p_rcb;
    }
  }
  return NULL;
}

tMCA_HANDLE mca_rcb_to_handle(tMCA_RCB *p_rcb) {
  return (tMCA_HANDLE)(p_rcb - mca_cb.rcb + 1);
}

tMCA_RCB *mca_rcb_by_handle(tMCA_HANDLE handle) {
  if (handle == 0 || handle > MCA_NUM_REGS || mca_cb.rcb[handle - 1].p_cback == NULL)
    return NULL;
  return &mca_cb.rcb[handle - 1];
}

BOOLEAN mca_is_valid_dep_id(tMCA_RCB *p_rcb, tMCA_DEP dep) {
  return p_rcb != NULL && dep < MCA_NUM_DEPS && p_rcb->dep[dep].p_data_cback != NULL;
}

// Works in two stages. Channels in use are each sent a disconnect event and the registration
// stays; only a call that finds no channel clears the slot. had_channel is set before the event
// goes out, so even a channel that ends at once leaves the clearing to a later call.
void mca_rcb_dealloc(tMCA_HANDLE handle) {
  if (handle == 0 || handle > MCA_NUM_REGS)
    return;
  tMCA_RCB *p_rcb = &mca_cb.rcb[handle - 1];
  if (p_rcb->p_cback == NULL)
    return;
  BOOLEAN had_channel = FALSE;
  tMCA_CCB *p_ccb = &mca_cb.ccb[(handle - 1) * MCA_NUM_LINKS];
  for (int i = 0; i < MCA_NUM_LINKS; i++, p_ccb++) {
    if (p_ccb->p_rcb != NULL && p_ccb->state != MCA_CCB_NULL_ST) {
      had_channel = TRUE;
      mca_ccb_event(p_ccb, MCA_CCB_API_DISCONNECT_EVT, NULL);
    }
  }
  if (!had_channel) {
    MCA_TRACE_DEBUG("Reset MCA_RCB index=%d", handle - 1);
    memset(p_rcb, 0, sizeof(*p_rcb));
  }
}

/* A slot given to a channel moves on to its next generation; one freed keeps its own. */
#define MCA_GEN_MAX 0xFFFFFFu
// Skips 0 on wrap: 0 becomes 1, and so does 0xFFFFFF. The result fits the 24 bits above the slot
// byte.
static UINT32 mca_next_gen(UINT32 gen) {
  return gen >= MCA_GEN_MAX ? 1 : gen + 1;
}
// The low byte is the slot number counted from 1, the rest the generation: generation 2 at index 3
// gives 0x204. An index above 254 would run into the generation.
static UINT32 mca_hdl(UINT32 gen, ptrdiff_t idx) {
  return (gen << 8) | (UINT32)(idx + 1);
}

void mca_free_buf(void **pp_buf) {
  if (pp_buf != NULL && *pp_buf != NULL) {
    GKI_freebuf(*pp_buf);
    *pp_buf = NULL;
  }
}

/* ---- control channels ---- */

tMCA_CCB *mca_ccb_alloc(tMCA_HANDLE handle, BD_ADDR bd_addr) {
  if (mca_rcb_by_handle(handle) == NULL)
    return NULL;
  // The registration's own slice of the table: with 3 links per registration, handle 2 would
  // search indexes 3 to 5.
  tMCA_CCB *p_ccb = &mca_cb.ccb[(handle - 1) * MCA_NUM_LINKS];
  for (int i = 0; i < MCA_NUM_LINKS; i++, p_ccb++) {
    if (p_ccb->state == MCA_CCB_NULL_ST) {
      // Read before the memset wipes it. Otherwise the generation would restart at 1 and handles
      // of earlier channels in this slot could match again.
      UINT32 gen = mca_next_gen(p_ccb->gen);
      memset(p_ccb, 0, sizeof(*p_ccb));
      p_ccb->gen = gen;
      p_ccb->p_rcb = &mca_cb.rcb[handle - 1];
      p_ccb->state = MCA_CCB_OPENING_ST;
      p_ccb->cong = TRUE;
      bdcpy(p_ccb->peer_addr, bd_addr);
      MCA_TRACE_DEBUG("mca_ccb_alloc handle:0x%x", mca_ccb_to_hdl(p_ccb));
      return p_ccb;
    }
  }
  return NULL;
}

// A channel that is still opening is found too. Only the range of the handle is checked, not
// whether the registration is in use.
tMCA_CCB *mca_ccb_by_bd(tMCA_HANDLE handle, BD_ADDR bd_addr) {
  if (handle == 0 || handle > MCA_NUM_REGS)
    return NULL;
  tMCA_CCB *p_ccb = &mca_cb.ccb[(handle - 1) * MCA_NUM_LINKS];
  for (int i = 0; i < MCA_NUM_LINKS; i++, p_ccb++)
    if (p_ccb->state != MCA_CCB_NULL_ST && bdcmp(p_ccb->peer_addr, bd_addr) == 0)
      return p_ccb;
  return NULL;
}

tMCA_CL mca_ccb_to_hdl(tMCA_CCB *p_ccb) {
  return (tMCA_CL)mca_hdl(p_ccb->gen, p_ccb - mca_cb.ccb);
}

// After a channel is freed the null state rejects its handle, and once the slot is reused the
// generation does: 0x204 means slot 4, generation 2, and fails when slot 4 has moved on to
// generation 3.
tMCA_CCB *mca_ccb_by_hdl(tMCA_CL mcl) {
  UINT8 slot = (UINT8)(mcl & 0xFF);
  if (slot == 0 || slot > MCA_NUM_CCBS)
    return NULL;
  tMCA_CCB *p_ccb = &mca_cb.ccb[slot - 1];
  if (p_ccb->state == MCA_CCB_NULL_ST || p_ccb->gen != (mcl >> 8))
    return NULL;
  return p_ccb;
}

tMCA_DCB *mca_ccb_dcbs(tMCA_CCB *p_ccb) {
  return &mca_cb.dcb[(p_ccb - mca_cb.ccb) * MCA_NUM_MDLS];
}

BOOLEAN mca_ccb_uses_mdl_id(tMCA_CCB *p_ccb, UINT16 mdl_id) {
  tMCA_DCB *p_dcb = mca_ccb_dcbs(p_ccb);
  for (int i = 0; i < MCA_NUM_MDLS; i++, p_dcb++)
    if (p_dcb->state != MCA_DCB_NULL_ST && p_dcb->mdl_id == mdl_id)
      return TRUE;
  return FALSE;
}

void mca_ccb_report_event(tMCA_CCB *p_ccb, UINT8 event, tMCA_CTRL *p_data) {
  if (p_ccb != NULL && p_ccb->p_rcb != NULL && p_ccb->p_rcb->p_cback != NULL)
    p_ccb->p_rcb->p_cback(mca_rcb_to_handle(p_ccb->p_rcb), mca_ccb_to_hdl(p_ccb), event, p_data);
}

/* ---- data channels ---- */

tMCA_DCB *mca_dcb_alloc(tMCA_CCB *p_ccb, tMCA_DEP dep) {
  if (dep >= MCA_NUM_DEPS)
    return NULL;
  tMCA_CS *p_cs = &p_ccb->p_rcb->dep[dep];
  UINT8 max = p_cs->max_mdl;
  // A zero limit means the endpoint takes no data channels; an entry that was never filled reads
  // the same way.
  if (max == 0)
    return NULL;
  if (max > MCA_NUM_MDLS)
    max = MCA_NUM_MDLS;
  tMCA_DCB *p_dcb = mca_ccb_dcbs(p_ccb);
  // The slots are shared by the control channel's endpoints, so one held by another endpoint is
  // passed over.
  for (int i = 0; i < max; i++, p_dcb++) {
    if (p_dcb->state == MCA_DCB_NULL_ST) {
      UINT32 gen = mca_next_gen(p_dcb->gen);
      memset(p_dcb, 0, sizeof(*p_dcb));
      p_dcb->gen = gen;
      p_dcb->p_ccb = p_ccb;
      p_dcb->p_cs = p_cs;
      p_dcb->state = MCA_DCB_OPENING_ST;
      p_dcb->cong = TRUE;
      return p_dcb;
    }
  }
  return NULL;
}

UINT8 mca_dep_free_mdl(tMCA_CCB *p_ccb, tMCA_DEP dep) {
  if (dep >= MCA_NUM_DEPS) {
    MCA_TRACE_WARNING("Invalid Dep ID");
    return 0;
  }
  tMCA_CS *p_cs = &p_ccb->p_rcb->dep[dep];
  UINT8 max = p_cs->max_mdl > MCA_NUM_MDLS ? MCA_NUM_MDLS : p_cs->max_mdl;
  tMCA_DCB *p_dcb = mca_ccb_dcbs(p_ccb);
  for (int i = 0; i < max; i++, p_dcb++)
    if (p_dcb->state != MCA_DCB_NULL_ST && p_dcb->p_cs == p_cs)
      return (UINT8)(max - 1);
  return max;
}

tMCA_DL mca_dcb_to_hdl(tMCA_DCB *p_dcb) {
  return (tMCA_DL)mca_hdl(p_dcb->gen, p_dcb - mca_cb.dcb);
}

tMCA_DCB *mca_dcb_by_hdl(tMCA_DL mdl) {
  UINT8 slot = (UINT8)(mdl & 0xFF);
  if (slot == 0 || slot > MCA_NUM_DCBS)
    return NULL;
  tMCA_DCB *p_dcb = &mca_cb.dcb[slot - 1];
  if (p_dcb->state == MCA_DCB_NULL_ST || p_dcb->gen != (mdl >> 8))
    return NULL;
  return p_dcb;
}

// Computed from the slot number alone, so it still answers for a channel that has closed. With 3
// links per registration, slot 4 gives (4 - 1) / 3 + 1 = 2.
tMCA_HANDLE MCA_ClRegistration(tMCA_CL mcl) {
  UINT32 slot = mcl & 0xFF;
  if (slot == 0 || slot > MCA_NUM_CCBS)
    return 0;
  return (tMCA_HANDLE)((slot - 1) / MCA_NUM_LINKS + 1);
}

// Divides down through both levels of ownership: with 2 data channels per control channel and 3
// links, slot 7 gives 6 / 2 / 3 + 1 = 2.
tMCA_HANDLE MCA_DlRegistration(tMCA_DL mdl) {
  UINT32 slot = mdl & 0xFF;
  if (slot == 0 || slot > MCA_NUM_DCBS)
    return 0;
  return (tMCA_HANDLE)((slot - 1) / MCA_NUM_MDLS / MCA_NUM_LINKS + 1);
}

/* ---- the response timer ---- */

void mca_stop_timer(tMCA_CCB *p_ccb) {
  // The event field doubles as the mark that the timer is running, so stopping an idle timer does
  // nothing.
  if (p_ccb->timer_entry.event == MCA_TIMER_TYPE) {
    btu_stop_timer(&p_ccb->timer_entry);
    p_ccb->timer_entry.event = 0;
  }
}

void mca_process_timeout(TIMER_LIST_ENT *p_tle) {
  if (p_tle == NULL || p_tle->event != MCA_TIMER_TYPE)
    return;
  // Cleared before the event is delivered, so a timer the handler starts anew keeps its mark.
  p_tle->event = 0;
  tMCA_CCB *p_ccb = (tMCA_CCB *)p_tle->param;
  /* The entry lives in a control block: deliver only to one that is in use. */
  if (p_ccb >= mca_cb.ccb && p_ccb < mca_cb.ccb + MCA_NUM_CCBS && p_ccb->state != MCA_CCB_NULL_ST)
    mca_ccb_event(p_ccb, MCA_CCB_RSP_TOUT_EVT, NULL);
}

/* ---- registration and endpoints ---- */

static BOOLEAN mca_is_valid_psm(UINT16 psm) {
  // The low bit of the low byte must be set and the low bit of the high byte clear: 0x1001 passes,
  // 0x1002 and 0x1101 do not.
  return (psm & 0x0101) == 0x0001;
}

tMCA_HANDLE MCA_Register(tMCA_REG *p_reg, tMCA_CTRL_CBACK *p_cback) {
  MCA_TRACE_API("MCA_Register: ctrl_psm:0x%x, data_psm:0x%x", p_reg->ctrl_psm, p_reg->data_psm);
  tMCA_RCB *p_rcb = mca_rcb_alloc(p_reg);
  if (p_rcb == NULL)
    return 0;
  // A zero control PSM makes a registration without L2CAP. Zeroing the data PSM too keeps
  // mca_handle_by_dpsm from matching a PSM that was not registered.
  if (p_reg->ctrl_psm == 0) {
    p_rcb->reg.data_psm = 0;
  } else {
    if (!mca_is_valid_psm(p_reg->ctrl_psm) || !mca_is_valid_psm(p_reg->data_psm)) {
      MCA_TRACE_ERROR("INVALID_PSM");
      memset(p_rcb, 0, sizeof(*p_rcb));
      return 0;
    }
    // The two tables differ only in the connect indication, which is how an incoming connection is
    // told apart as control or data.
    tL2CAP_APPL_INFO ctrl_info = mca_l2c_int_appl;
    tL2CAP_APPL_INFO data_info = mca_l2c_int_appl;
    ctrl_info.pL2CA_ConnectInd_Cb = mca_l2c_cconn_ind_cback;
    data_info.pL2CA_ConnectInd_Cb = mca_l2c_dconn_ind_cback;
    if (L2CA_Register(p_reg->ctrl_psm, &ctrl_info) == 0) {
      MCA_TRACE_ERROR("Failed to register to L2CAP");
      memset(p_rcb, 0, sizeof(*p_rcb));
      return 0;
    }
    if (L2CA_Register(p_reg->data_psm, &data_info) == 0) {
      /* No half registration is left behind with L2CAP either. */
      L2CA_Deregister(p_reg->ctrl_psm);
      MCA_TRACE_ERROR("Failed to register to L2CAP");
      memset(p_rcb, 0, sizeof(*p_rcb));
      return 0;
    }
    BTM_SetSecurityLevel(FALSE, "", MCA_SEC_SERVICE_CTRL, p_reg->sec_mask, p_reg->ctrl_psm,
                         MCA_SEC_MX_PROTO, 0);
    BTM_SetSecurityLevel(FALSE, "", MCA_SEC_SERVICE_DATA, p_reg->sec_mask, p_reg->data_psm,
                         MCA_SEC_MX_PROTO, 0);
  }
  p_rcb->reg.rsp_tout = p_reg->rsp_tout;
  // This claims the slot, so p_cback must not be null. It comes after the last failure return.
  p_rcb->p_cback = p_cback;
  return mca_rcb_to_handle(p_rcb);
}

/* The PSMs leave L2CAP only once no control channel is left: L2CAP stops reporting to a
 * registration that is gone, so channels still closing would never report their end. Until
 * then the call closes the control channels, and the user calls again once they have. */
void MCA_Deregister(tMCA_HANDLE handle) {
  MCA_TRACE_API("MCA_Deregister: %d", handle);
  tMCA_RCB *p_rcb = mca_rcb_by_handle(handle);
  if (p_rcb == NULL)
    return;
  tMCA_CCB *p_ccb = &mca_cb.ccb[(handle - 1) * MCA_NUM_LINKS];
  BOOLEAN has_channel = FALSE;
  for (int i = 0; i < MCA_NUM_LINKS; i++, p_ccb++)
    if (p_ccb->state != MCA_CCB_NULL_ST)
      has_channel = TRUE;
  if (!has_channel && p_rcb->reg.ctrl_psm != 0) {
    L2CA_Deregister(p_rcb->reg.ctrl_psm);
    L2CA_Deregister(p_rcb->reg.data_psm);
    btm_sec_clr_service_by_psm(p_rcb->reg.ctrl_psm);
    btm_sec_clr_service_by_psm(p_rcb->reg.data_psm);
  }
  // Comes last because it may clear the slot, and the PSMs above are read from it. With channels
  // left it only sends the disconnects.
  mca_rcb_dealloc(handle);
}

// Type 0 is the echo endpoint and has id 0 to itself; other types take the lowest free id from 1
// up. An id is free while its p_data_cback is null, so the caller's p_cs must have one set.
tMCA_RESULT MCA_CreateDep(tMCA_HANDLE handle, tMCA_DEP *p_dep, tMCA_CS *p_cs) {
  MCA_TRACE_API("MCA_CreateDep: %d", handle);
  tMCA_RCB *p_rcb = mca_rcb_by_handle(handle);
  if (p_rcb == NULL)
    return MCA_BAD_HANDLE;
  if (p_cs->max_mdl > MCA_NUM_MDLS) {
    MCA_TRACE_ERROR("max_mdl: %d is too big", p_cs->max_mdl);
    return MCA_BAD_PARAMS;
  }
  int dep;
  if (p_cs->type == 0) {
    if (p_rcb->dep[0].p_data_cback != NULL) {
      MCA_TRACE_ERROR("Already has ECHO MDEP");
      return MCA_NO_RESOURCES;
    }
    dep = 0;
  } else {
    for (dep = 1; dep < MCA_NUM_DEPS; dep++)
      if (p_rcb->dep[dep].p_data_cback == NULL)
        break;
    if (dep == MCA_NUM_DEPS)
      return MCA_NO_RESOURCES;
  }
  p_rcb->dep[dep] = *p_cs;
  // The stored type is the endpoint id, not the caller's value: type 7 placed in entry 2 is kept
  // as 2.
  p_rcb->dep[dep].type = (UINT8)dep;
  *p_dep = (tMCA_DEP)dep;
  return MCA_SUCCESS;
}

tMCA_RESULT MCA_DeleteDep(tMCA_HANDLE handle, tMCA_DEP dep) {
  MCA_TRACE_API("MCA_DeleteDep: %d dep:%d", handle, dep);
  tMCA_RCB *p_rcb = mca_rcb_by_handle(handle);
  if (p_rcb == NULL || !mca_is_valid_dep_id(p_rcb, dep))
    return MCA_BAD_HANDLE;
  tMCA_CS *p_cs = &p_rcb->dep[dep];
  // The id turns invalid before the close events go out. Open data channels are still matched
  // below, by the address of the entry.
  p_cs->p_data_cback = NULL;
  tMCA_DCB *p_dcb = &mca_cb.dcb[(handle - 1) * MCA_NUM_LINKS * MCA_NUM_MDLS];
  for (int i = 0; i < MCA_NUM_LINKS * MCA_NUM_MDLS; i++, p_dcb++)
    if (p_dcb->state != MCA_DCB_NULL_ST && p_dcb->p_cs == p_cs)
      mca_dcb_event(p_dcb, MCA_DCB_API_CLOSE_EVT, NULL);
  return MCA_SUCCESS;
}

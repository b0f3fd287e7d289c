/* Patch RAM download: the controller is put into its download mode (mini-driver command), the
 * patch is written with Write RAM commands and started with Launch RAM, each step driven by the
 * previous command's completion in the stack task. The patch comes from the caller in pieces
 * (command form: complete vendor commands; raw image: bytes written at dest_ram) or from the
 * small patch built into the program. */
#include <string.h>

#include "gki/gki.h"
#include "stack/qlmr/qlmr_int.h"

tQLMR_PRM_CB qlmr_prm_cb;

#define QLMR_PRM_MINIDRV_DELAY_MS 50
#define QLMR_PRM_LAUNCH_DELAY_MS 250
#define QLMR_PRM_LAUNCH_ADDR 0xFFFFFFFF
#define QLMR_PRM_BUILTIN_ADDR 0x00400000

/* TEST PATCH, NOT FIRMWARE. The built-in patch of a product is the controller maker's firmware
 * and is not part of this source. This stand-in has the same shape (194 bytes in command form:
 * Write RAM of 139 parameter bytes at 0x00400000, Write RAM of 42 parameter bytes right after
 * the first one's data, Launch RAM) and carries a plain counting pattern, so that "-p const"
 * exercises the download path end to end. Do not send it to a real controller. */
#define QLMR_TP_DATA1 135
#define QLMR_TP_DATA2 38
#define QLMR_TP_ADDR2 (QLMR_PRM_BUILTIN_ADDR + QLMR_TP_DATA1)

struct QlmrTestPatch {
  UINT8 bytes[194];
  constexpr QlmrTestPatch() : bytes() {
    UINT16 n = 0;
    auto put_cmd = [&](UINT16 opcode, UINT8 len) {
      bytes[n++] = (UINT8)opcode;
      bytes[n++] = (UINT8)(opcode >> 8);
      bytes[n++] = len;
    };
    auto put_u32 = [&](UINT32 v) {
      for (int i = 0; i < 4; i++)
        bytes[n++] = (UINT8)(v >> (8 * i));
    };
    put_cmd(HCI_VSC_WRITE_RAM, 4 + QLMR_TP_DATA1);
    put_u32(QLMR_PRM_BUILTIN_ADDR);
    for (int i = 0; i < QLMR_TP_DATA1; i++)
      bytes[n++] = (UINT8)i;
    put_cmd(HCI_VSC_WRITE_RAM, 4 + QLMR_TP_DATA2);
    put_u32(QLMR_TP_ADDR2);
    for (int i = 0; i < QLMR_TP_DATA2; i++)
      bytes[n++] = (UINT8)(QLMR_TP_DATA1 + i);
    put_cmd(HCI_VSC_LAUNCH_RAM, 4);
    put_u32(QLMR_PRM_LAUNCH_ADDR);
  }
};
static constexpr QlmrTestPatch qlmr_test_patch;
const UINT8 *const qlmr_patchram = qlmr_test_patch.bytes;
const UINT16 qlmr_patchram_len = sizeof(qlmr_test_patch.bytes);

static void qlmr_prm_command_complete_cback(tBTM_VSC_CMPL *p_params);

static void qlmr_prm_send_next_patch(void) {
  tQLMR_PRM_CB *p_cb = &qlmr_prm_cb;
  if (p_cb->format_type == QLMR_PRM_FORMAT_HCD) {
    const UINT8 *p = p_cb->p_patch_data + p_cb->tx_patch_length;
    UINT16 left = (UINT16)(p_cb->patch_length - p_cb->tx_patch_length);
    /* A record must lie wholly inside the piece; a cut one ends the download. */
    if (left < 3 || left < 3 + p[2]) {
      BTM_TRACE_ERROR("qlmr_prm_send_next_patch: truncated patch record");
      if (p_cb->p_cb)
        p_cb->p_cb(QLMR_PRM_STS_ABORT);
      return;
    }
    UINT16 opcode = (UINT16)(p[0] | (p[1] << 8));
    UINT8 len = p[2];
    p_cb->tx_patch_length = (UINT16)(p_cb->tx_patch_length + 3 + len);
    if (opcode == HCI_VSC_LAUNCH_RAM)
      p_cb->state = QLMR_PRM_ST_LAUNCHING_RAM;
    BTM_VendorSpecificCommand(opcode, len, (UINT8 *)(p + 3), qlmr_prm_command_complete_cback);
    return;
  }
  UINT16 n = (UINT16)(p_cb->patch_length - p_cb->tx_patch_length);
  if (n > QLMR_PRM_MAX_WRITE)
    n = QLMR_PRM_MAX_WRITE;
  UINT8 param[4 + QLMR_PRM_MAX_WRITE];
  UINT32 addr = p_cb->dest_ram + p_cb->tx_patch_length;
  for (int i = 0; i < 4; i++)
    param[i] = (UINT8)(addr >> (8 * i));
  memcpy(param + 4, p_cb->p_patch_data + p_cb->tx_patch_length, n);
  p_cb->tx_patch_length = (UINT16)(p_cb->tx_patch_length + n);
  BTM_VendorSpecificCommand(HCI_VSC_WRITE_RAM, (UINT8)(n + 4), param,
                            qlmr_prm_command_complete_cback);
}

static void qlmr_prm_launch(void) {
  UINT8 param[4] = {0xFF, 0xFF, 0xFF, 0xFF};
  qlmr_prm_cb.state = QLMR_PRM_ST_LAUNCHING_RAM;
  BTM_VendorSpecificCommand(HCI_VSC_LAUNCH_RAM, sizeof(param), param,
                            qlmr_prm_command_complete_cback);
}

static void qlmr_prm_command_complete_cback(tBTM_VSC_CMPL *p_params) {
  tQLMR_PRM_CB *p_cb = &qlmr_prm_cb;
  tQLMR_PRM_CBACK *p_user = p_cb->p_cb;
  if (p_params->param_len < 1 || p_params->p_param_buf[0] != 0) {
    if (p_user)
      p_user(QLMR_PRM_STS_ABORT);
    return;
  }
  switch (p_cb->state) {
    case QLMR_PRM_ST_INITIALIZING:
      if (p_params->opcode != HCI_VSC_DOWNLOAD_MINIDRV) {
        if (p_user)
          p_user(QLMR_PRM_STS_ABORT);
        return;
      }
      p_cb->state = QLMR_PRM_ST_INITIALIZING_DONE;
      BTM_TRACE_DEBUG("QLMR_PRM_ST_INITIALIZING_DONE");
      GKI_delay(QLMR_PRM_MINIDRV_DELAY_MS);
      if (p_cb->internal_patch) {
        p_cb->state = QLMR_PRM_ST_LOADING_DATA;
        qlmr_prm_send_next_patch();
      } else if (p_user) {
        p_user(QLMR_PRM_STS_CONTINUE);
      }
      break;
    case QLMR_PRM_ST_LOADING_DATA:
      if (p_params->opcode != HCI_VSC_WRITE_RAM) {
        if (p_user)
          p_user(QLMR_PRM_STS_ABORT);
        return;
      }
      if (p_cb->tx_patch_length < p_cb->patch_length) {
        qlmr_prm_send_next_patch();
        return;
      }
      p_cb->state = QLMR_PRM_ST_LOADING_DATA_DONE;
      if (p_cb->internal_patch) {
        BTM_TRACE_DEBUG("Internal patch download completed, starting launching ram");
        qlmr_prm_launch();
      } else {
        BTM_TRACE_DEBUG("External patch piece down, wait for next piece");
        p_cb->dest_ram += p_cb->patch_length;
        if (p_user)
          p_user(QLMR_PRM_STS_CONTINUE);
      }
      break;
    case QLMR_PRM_ST_LAUNCHING_RAM:
      if (p_params->opcode != HCI_VSC_LAUNCH_RAM) {
        if (p_user)
          p_user(QLMR_PRM_STS_ABORT);
        return;
      }
      BTM_TRACE_DEBUG("Launch RAM successful");
      GKI_delay(QLMR_PRM_LAUNCH_DELAY_MS);
      memset(p_cb, 0, sizeof(*p_cb));
      if (p_user)
        p_user(QLMR_PRM_STS_COMPLETE);
      break;
    default:
      break;
  }
}

BOOLEAN QLMR_PrmInit(tQLMR_PRM_CBACK *p_cb, BOOLEAN use_internal_patch_data, UINT32 address,
                     UINT8 format_type) {
  BTM_TRACE_API("QLMR_PRM_Init");
  memset(&qlmr_prm_cb, 0, sizeof(qlmr_prm_cb));
  qlmr_prm_cb.opcode = HCI_VSC_DOWNLOAD_MINIDRV;
  if (use_internal_patch_data) {
    qlmr_prm_cb.p_patch_data = qlmr_patchram;
    qlmr_prm_cb.patch_length = qlmr_patchram_len;
    format_type = QLMR_PRM_FORMAT_HCD;
  }
  qlmr_prm_cb.internal_patch = use_internal_patch_data;
  qlmr_prm_cb.p_cb = p_cb;
  qlmr_prm_cb.dest_ram = address ? address : QLMR_PRM_DEFAULT_DEST_RAM;
  qlmr_prm_cb.format_type = format_type;
  qlmr_prm_cb.state = QLMR_PRM_ST_INITIALIZING;
  BTM_VendorSpecificCommand(HCI_VSC_DOWNLOAD_MINIDRV, 0, NULL, qlmr_prm_command_complete_cback);
  return TRUE;
}

BOOLEAN QLMR_PrmLoadData(const UINT8 *p_patch_data, UINT16 patch_data_len) {
  if ((qlmr_prm_cb.state != QLMR_PRM_ST_INITIALIZING_DONE &&
       qlmr_prm_cb.state != QLMR_PRM_ST_LOADING_DATA_DONE) ||
      patch_data_len == 0)
    return FALSE;
  qlmr_prm_cb.p_patch_data = p_patch_data;
  qlmr_prm_cb.patch_length = patch_data_len;
  qlmr_prm_cb.tx_patch_length = 0;
  qlmr_prm_cb.state = QLMR_PRM_ST_LOADING_DATA;
  qlmr_prm_send_next_patch();
  BTM_TRACE_DEBUG("QLMR_PRM_Load_Data send next patch");
  return TRUE;
}

BOOLEAN QLMR_PrmLaunchRam(void) {
  if (qlmr_prm_cb.state != QLMR_PRM_ST_LOADING_DATA_DONE)
    return FALSE;
  BTM_TRACE_DEBUG("Externl patch download completed, starting launching ram");
  qlmr_prm_launch();
  return TRUE;
}

UINT8 QLMR_PRM_Get_State(void) {
  return qlmr_prm_cb.state;
}

void QLMR_PRM_Reset_H5(void) {}

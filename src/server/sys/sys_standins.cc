/* Stands in for the boot code's stack loader and platform hook until the start-up module lands. */
#include "stack/btu/btu_int.h"

void ZEM_InitStack(void) {}

void PLATFORM_DisableHciTransport(BOOLEAN bDisable) {}

#include "hcis/hcisu.h"

/* The boot code selects the H4 transport and its configuration. */
static tHCIS_H4_CFG zem_hcisu_h4_cfg_standin = {0, 7, FALSE, 7, 0x0209, 1};
const tHCISU_IF *p_hcisu_if = &hcisu_h4;
void *p_hcisu_cfg = &zem_hcisu_h4_cfg_standin;

/* Hardware timer interface. The task service's tick does all timing on this platform: every
 * operation is empty. */
#ifndef UTIMER_H
#define UTIMER_H

#include "include/data_types.h"

typedef UINT8 tUTIMER_ID;
typedef UINT8 tUTIMER_FEATURE;
typedef struct {
  UINT32 period;
  BOOLEAN type;
} tUTIMER_CFG;
typedef void(tUTIMER_CBACK)(tUTIMER_ID timer);

void UTIMER_Init(void *p_cfg);
void UTIMER_Start(tUTIMER_ID timer, tUTIMER_CFG *p_cfg, tUTIMER_CBACK *p_cback);
void UTIMER_Stop(tUTIMER_ID timer);
void UTIMER_Read(tUTIMER_ID timer, UINT32 *p_time);
BOOLEAN UTIMER_Feature(tUTIMER_FEATURE feature);

#endif /* UTIMER_H */

/* VDP internal state. */
#ifndef VDP_INT_H
#define VDP_INT_H

#include "stack/vdp/vdp_api.h"

/* Attributes a search fetches when the caller names none. */
#define VDP_NUM_ATTR 5

typedef struct {
  tVDP_FIND_CBACK *p_cback;
  tSDP_DISCOVERY_DB *p_db;
  UINT16 service_uuid; /* 0 when no search runs */
} tVDP_FIND_CB;

typedef struct {
  tVDP_FIND_CB find;
  UINT8 trace_level;
} tVDP_CB;

extern tVDP_CB vdp_cb;

void vdp_sdp_cback(UINT16 status);

#endif /* VDP_INT_H */
